// The headless engine in a program built without the test hooks: every fault action is
// refused with one line, and windows are never refused.
#include "core/TestHooks.h"
#include "headless/TestHooks.h"

namespace quorel::runtime::headless {

std::string Crash(const std::string& kind) {
  return TestHookRefusal(kind.empty() ? std::string("crash") : "crash " + kind);
}

std::string Throw() {
  return TestHookRefusal("throw");
}

bool RefuseWindows(const CefCommandLine& /*commandLine*/) {
  // The switch was refused at start (RefuseAbsentTestHookSwitches).
  return false;
}

}  // namespace quorel::runtime::headless
