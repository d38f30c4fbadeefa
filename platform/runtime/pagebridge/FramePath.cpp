/*
 * Reads a slash-joined frame path in one left-to-right scan and gives up at the first bad part, so
 * callers never get a partial list.
 */
#include "pagebridge/FramePath.h"

namespace quorel::runtime::pagebridge {

std::optional<std::vector<unsigned>> ParseFramePath(std::string_view path) {
  std::vector<unsigned> indexes;
  if (path.empty()) return indexes;
  std::size_t start = 0;
  for (;;) {
    if (indexes.size() == kMaxFrameDepth) return std::nullopt;
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "0" passes but "01" does not, so each index has one spelling.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned index = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<unsigned>(c - '0');
      // Tested after every digit: index peaks at 999999 and cannot wrap.
      if (index > kMaxFrameIndex) return std::nullopt;
    }
    indexes.push_back(index);
    if (slash == std::string_view::npos) return indexes;
    // After a trailing slash, start equals the path's size; substr allows that, and the empty part
    // is refused.
    start = slash + 1;
  }
}

}  // namespace quorel::runtime::pagebridge
