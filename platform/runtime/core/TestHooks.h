// The test hooks: switches and script actions that only tests use (the windowed
// engine's probe, the headless engine's faults and refused windows). They are
// built into a program only with the build option QUOREL_TEST_HOOKS; the game a
// player gets has none of them, and says so when asked for one.
//
// Threads: main thread (before the runtime starts) or UI thread.
#pragma once

#include <string>

#include "runtime/CommandLine.h"

namespace quorel::runtime {
// Whether this program was built with the test hooks.
bool TestHooksBuilt();
// Whether `name` (without its dashes) is a switch of the test hooks.
bool IsTestHookSwitch(const std::string& name);
// The line a program without the test hooks gives for one asked of it: `what` is the
// switch ("--e2e-probe") or the action ("crash overflow").
std::string TestHookRefusal(const std::string& what);
// Without the test hooks: one refusal line on standard error for each of their switches
// on the command line, which is then ignored. With them: nothing.
void RefuseAbsentTestHookSwitches(const CefCommandLine& commandLine);
}  // namespace quorel::runtime
