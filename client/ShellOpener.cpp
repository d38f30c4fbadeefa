/*
 * Hands out ShellExecuteW or its replacement; the atomic is loaded once, so the pointer tested is
 * the pointer returned.
 */
#include "client/ShellOpener.h"

#include <atomic>

namespace {
std::atomic<ShellExecuteFunction> replacement{nullptr};
}  // namespace

ShellExecuteFunction CurrentShellExecute() {
  const ShellExecuteFunction function = replacement.load();
  return function ? function : &ShellExecuteW;
}

void SetShellExecuteForTesting(ShellExecuteFunction function) {
  replacement.store(function);
}
