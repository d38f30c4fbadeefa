// PNG images for the build's icon tool: decoding the PNGs a game ships as its
// icon and encoding the sizes made from it. Decoding takes 8-bit grey, grey and
// alpha, RGB and RGBA images without interlacing, and refuses every other kind
// (and any damaged file) with a sentence saying why. Images are RGBA, 8 bits a
// channel, rows top to bottom, not premultiplied.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::tools {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// The largest side decoded: a bound on the memory a PNG's header can ask for.
inline constexpr uint32_t kMaxDecodedSide = 8192;

// The image, or nothing with `error` saying why.
std::optional<RgbaImage> DecodePng(std::string_view bytes, std::string& error);

// A PNG of the image (8-bit RGBA, no ancillary chunks, so equal images give equal
// bytes).
std::string EncodePng(const RgbaImage& image);

}  // namespace quorel::tools
