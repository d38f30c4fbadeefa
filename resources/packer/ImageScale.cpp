/*
 * Computes the overlap of source and target pixels once for each axis, then combines the two for
 * every target pixel. A source pixel's share of the area is its row weight times its column
 * weight, so no overlap has to be worked out inside the pixel loops.
 */
#include "ImageScale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorel::tools {
namespace {

// How much of each source pixel along one axis one target pixel covers: the target
// pixel i spans [i * scale, (i + 1) * scale) in source pixels.
struct Span {
  uint32_t first = 0;
  std::vector<double> weights;
};

// From 5 pixels to 2 the scale is 2.5: target 0 gets first 0 and weights 1, 1, 0.5; target 1 gets
// first 2 and weights 0.5, 1, 1. Weight k belongs to source pixel first + k.
std::vector<Span> Spans(uint32_t sourceSize, uint32_t targetSize) {
  const double scale = static_cast<double>(sourceSize) / targetSize;
  std::vector<Span> spans(targetSize);
  for (uint32_t i = 0; i < targetSize; ++i) {
    const double begin = i * scale;
    // Keeps a rounding error in the product from reaching past the last source pixel.
    const double end = std::min<double>((i + 1) * scale, sourceSize);
    Span& span = spans[i];
    span.first = static_cast<uint32_t>(std::floor(begin));
    for (uint32_t s = span.first; s < sourceSize && s < end; ++s) {
      const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
      if (covered > 0) span.weights.push_back(covered);
    }
  }
  return spans;
}

uint8_t Round(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

RgbaImage ScaleDown(const RgbaImage& source, uint32_t width, uint32_t height) {
  const std::vector<Span> columns = Spans(source.width, width);
  const std::vector<Span> rows = Spans(source.height, height);
  RgbaImage target{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double area = 0;
      double alpha = 0;
      double colour[3] = {0, 0, 0};
      const Span& row = rows[y];
      const Span& column = columns[x];
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint8_t* line = source.pixels.data() + size_t{row.first + j} * source.width * 4;
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const uint8_t* pixel = line + size_t{column.first + i} * 4;
          const double weight = row.weights[j] * column.weights[i];
          const double weightedAlpha = weight * pixel[3];
          area += weight;
          alpha += weightedAlpha;
          for (int c = 0; c < 3; ++c) colour[c] += weightedAlpha * pixel[c];
        }
      }
      uint8_t* out = target.pixels.data() + (size_t{y} * width + x) * 4;
      // Dividing by the summed alpha undoes the weighting. An opaque red pixel and a clear one in
      // equal parts give red 255 at alpha 128, not a darker red. With no alpha at all the colour
      // is 0, which also avoids dividing by zero.
      for (int c = 0; c < 3; ++c) out[c] = alpha > 0 ? Round(colour[c] / alpha) : 0;
      out[3] = area > 0 ? Round(alpha / area) : 0;
    }
  }
  return target;
}

}  // namespace quorel::tools
