#include <shellapi.h>
#include <windows.h>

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
