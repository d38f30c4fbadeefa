/*
 * Recognises the test hooks' switches by name and words their refusal, with the build's choice
 * fixed as a compile-time constant.
 */
#include "core/TestHooks.h"

#include <cstdio>

namespace quorel::runtime {
namespace {
// QUOREL_TEST_HOOKS is 1 or 0, set by the build for this file.
constexpr bool kTestHooksBuilt = QUOREL_TEST_HOOKS != 0;

constexpr const char* kProbePrefix = "e2e-probe";
constexpr const char* kRefuseWindows = "headless-refuse-windows";
}  // namespace

bool TestHooksBuilt() {
  return kTestHooksBuilt;
}

bool IsTestHookSwitch(const std::string& name) {
  // Searching backwards from position 0 can match only at the start, so "e2e-probe-x" counts as
  // well, while the other name must match in full.
  return name.rfind(kProbePrefix, 0) == 0 || name == kRefuseWindows;
}

std::string TestHookRefusal(const std::string& what) {
  return what + ": test hooks are not built into this program";
}

void RefuseAbsentTestHookSwitches(const CefCommandLine& commandLine) {
  if (kTestHooksBuilt) return;
  CefCommandLine::SwitchMap switches;
  commandLine.GetSwitches(switches);
  for (const auto& [name, value] : switches) {
    if (!IsTestHookSwitch(name)) continue;
    const std::string line = TestHookRefusal("--" + name) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}
}  // namespace quorel::runtime
