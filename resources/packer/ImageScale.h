// Scaling an icon down: every pixel of the smaller image is the area average of
// the part of the larger one it covers (partly covered pixels count by the part
// they share), with colour weighted by alpha, so transparent pixels lend the
// edges no colour of their own.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>

#include "PngImage.h"

namespace quorel::tools {

// The image scaled to width x height, each no larger than the source's and not 0.
RgbaImage ScaleDown(const RgbaImage& source, uint32_t width, uint32_t height);

}  // namespace quorel::tools
