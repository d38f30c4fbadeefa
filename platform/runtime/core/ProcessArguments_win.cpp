// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "core/ProcessArguments.h"
#include "runtime/String.h"

namespace quorel::runtime {

std::vector<std::string> ReadProcessArguments() {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return words;
  for (int i = 0; i < count; ++i) words.push_back(CefString(argv[i]).ToString());
  LocalFree(argv);
  return words;
}

}  // namespace quorel::runtime
