// Hooks for tests of the runtime and of the system built on it. Main thread,
// before the runtime starts.
#pragma once

#include <string>
#include <vector>

namespace quorel::runtime::testing {
// The command line CefCommandLine::GetGlobalCommandLine reads from now on.
void SetProcessArguments(std::vector<std::string> argv);
void ClearProcessArguments();
}  // namespace quorel::runtime::testing
