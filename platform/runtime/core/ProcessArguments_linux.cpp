/*
 * Splits the kernel's NUL-separated copy of the command line into words; if the file cannot be
 * opened, the list comes back empty.
 */
#include <fstream>
#include <iterator>

#include "core/ProcessArguments.h"

namespace quorel::runtime {

std::vector<std::string> ReadProcessArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(start, end - start));
    // Steps over the NUL, so an empty argument stays an empty word.
    start = end + 1;
  }
  return words;
}

}  // namespace quorel::runtime
