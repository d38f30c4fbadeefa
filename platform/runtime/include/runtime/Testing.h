// Hooks for tests of the runtime and of the system built on it. Main thread,
// before the runtime starts.
#pragma once

#include <string>
#include <vector>

namespace quorel::runtime::testing {
// The command line CefCommandLine::GetGlobalCommandLine reads from now on.
void SetProcessArguments(std::vector<std::string> argv);
void ClearProcessArguments();
// Any thread. Whether the runtime's IO threads take work (between CefInitialize and the
// moment they are told to end).
bool IoThreadsRunning();
}  // namespace quorel::runtime::testing
