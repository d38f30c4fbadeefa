// The process's arguments on Windows, split from GetCommandLineW by the rules
// of the C runtime's own command-line parser (CommandLineToArgvW's), without
// the shell library: the program binds that library only when it first opens
// an address (ShellExecuteW).
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <string>

#include "core/ProcessArguments.h"
#include "runtime/String.h"

namespace quorel::runtime {

namespace {

std::vector<std::wstring> SplitCommandLine(const wchar_t* at) {
  std::vector<std::wstring> words;
  if (!at) return words;
  // The program's name: up to the next blank, or between quotes; no escapes.
  std::wstring program;
  if (*at == L'"') {
    for (++at; *at && *at != L'"'; ++at) program.push_back(*at);
    if (*at == L'"') ++at;
  } else {
    for (; *at && *at != L' ' && *at != L'\t'; ++at) program.push_back(*at);
  }
  words.push_back(program);
  for (;;) {
    while (*at == L' ' || *at == L'\t') ++at;
    if (!*at) break;
    std::wstring word;
    bool quoted = false;
    while (*at && (quoted || (*at != L' ' && *at != L'\t'))) {
      if (*at == L'\\') {
        std::size_t slashes = 0;
        for (; *at == L'\\'; ++at) ++slashes;
        if (*at != L'"') {
          word.append(slashes, L'\\');
        } else {
          // 2n backslashes before a quote: n of them, and the quote counts as
          // one; 2n+1: n of them and a literal quote.
          word.append(slashes / 2, L'\\');
          if (slashes % 2) {
            word.push_back(L'"');
            ++at;
          }
        }
      } else if (*at == L'"') {
        // Inside quotes a doubled quote is a literal one.
        if (quoted && at[1] == L'"') {
          word.push_back(L'"');
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        word.push_back(*at++);
      }
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::vector<std::string> ReadProcessArguments() {
  std::vector<std::string> words;
  for (const std::wstring& word : SplitCommandLine(GetCommandLineW())) {
    words.push_back(CefString(word).ToString());
  }
  return words;
}

}  // namespace quorel::runtime
