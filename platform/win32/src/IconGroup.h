// Reading of an icon group resource (RT_GROUP_ICON): a GRPICONDIR, i.e. the
// header {reserved 0, type 1, count} of 16-bit words followed by `count`
// 14-byte entries {width, height, colours, reserved, planes, bit count, bytes
// in resource, RT_ICON id}, all little-endian. A width or height of 0 means 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorel::win32 {

struct IconGroupEntry {
  int width;
  int height;
  uint16_t icon_id;
};

// Any thread. The entries, or nothing when the bytes are not a well-formed
// group with at least one entry.
std::optional<std::vector<IconGroupEntry>> ParseIconGroup(const unsigned char* data, size_t size);

}  // namespace quorel::win32
