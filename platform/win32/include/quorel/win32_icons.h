// The images behind an icon handle of the stand-in LoadIconW, for the
// runtime's engines that show window icons.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace quorel::win32 {

struct IconImage {
  int width = 0;
  int height = 0;
  // The image's bytes as linked into the executable (PNG); they live as long
  // as the process.
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// Any thread. The images of an icon LoadIconW answered, in the icon group's
// order; empty for null or unknown handles.
std::vector<IconImage> IconImages(HICON icon);

}  // namespace quorel::win32
