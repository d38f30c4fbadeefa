#include "client/ShellOpener.h"

namespace {
ShellExecuteFunction replacement = nullptr;
}  // namespace

ShellExecuteFunction CurrentShellExecute() {
  return replacement ? replacement : &ShellExecuteW;
}

void SetShellExecuteForTesting(ShellExecuteFunction function) {
  replacement = function;
}
