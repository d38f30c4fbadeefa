// The words of this process's command line, the program first. Main thread.
#pragma once

#include <string>
#include <vector>

namespace quorel::runtime {
std::vector<std::string> ReadProcessArguments();
}  // namespace quorel::runtime
