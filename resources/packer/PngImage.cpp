/*
 * Converts between PNG bytes and RGBA pixels, leaving deflate and CRC-32 to zlib. Decoding walks
 * the chunks once, joins the image data, inflates it in a single call, then undoes the row filters
 * from top to bottom and widens each pixel to four bytes. Encoding goes the other way: filter the
 * rows, deflate them, wrap the result in chunks. Both directions take their predictions from
 * Predict, so a change there alters what is written and how existing files are read.
 */
#include "PngImage.h"

#include <zlib.h>

#include <array>
#include <cstdlib>

namespace quorel::tools {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// The caller must have checked that four bytes exist at `at`, since the indexing is unchecked. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher bits.
uint32_t Big32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void PutBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Channels of the colour types taken, 0 for the others.
unsigned Channels(unsigned colorType) {
  switch (colorType) {
    case 0:  // grey
      return 1;
    case 2:  // RGB
      return 3;
    case 4:  // grey and alpha
      return 2;
    case 6:  // RGBA
      return 4;
    default:
      return 0;
  }
}

// Picks the neighbour nearest to left + up - upLeft. With left 10, up 20 and upLeft 12 the
// estimate is 18, the distances are 8, 2 and 6, and up wins. Ties go to left, then up; the PNG
// format fixes that order, so the comparisons can't be rearranged.
uint8_t Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
  if (toUp <= toUpLeft) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(upLeft);
}

// The predictor of filter type `filter` for byte i of a row (bpp bytes a pixel).
uint8_t Predict(unsigned filter, const uint8_t* row, const uint8_t* previous, size_t i,
                size_t bpp) {
  // `row` must hold unfiltered bytes before i. The first pixel has no left neighbour, so zeros
  // stand in for it.
  const int left = i >= bpp ? row[i - bpp] : 0;
  const int up = previous[i];
  const int upLeft = i >= bpp ? previous[i - bpp] : 0;
  switch (filter) {
    case 1:
      return static_cast<uint8_t>(left);
    case 2:
      return static_cast<uint8_t>(up);
    case 3:
      // The sum is taken in int, so it doesn't wrap: 200 and 100 give 150.
      return static_cast<uint8_t>((left + up) / 2);
    case 4:
      return Paeth(left, up, upLeft);
    default:
      return 0;
  }
}

}  // namespace

std::optional<RgbaImage> DecodePng(std::string_view bytes, std::string& error) {
  if (bytes.size() < kSignature.size() || bytes.substr(0, kSignature.size()) != kSignature) {
    error = "not a PNG image";
    return std::nullopt;
  }
  size_t at = kSignature.size();
  bool haveHeader = false;
  bool ended = false;
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned channels = 0;
  std::string compressed;
  while (!ended) {
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each. `at` never passes
    // the end, so the subtraction can't wrap.
    if (bytes.size() - at < 12) {
      error = "the PNG image is cut short";
      return std::nullopt;
    }
    const uint32_t length = Big32(bytes, at);
    // Compared by subtraction so that a huge length can't overflow a sum. Once this passes, the
    // reads of data and CRC below stay in range.
    if (length > bytes.size() - at - 12) {
      error = "the PNG image is cut short";
      return std::nullopt;
    }
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view data = bytes.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field.
    if (Crc(bytes.substr(at + 4, 4 + size_t{length})) != Big32(bytes, at + 8 + length)) {
      error = "the PNG chunk " + std::string(type) + " is damaged (its CRC does not match)";
      return std::nullopt;
    }
    at += 12 + size_t{length};
    if (!haveHeader && type != "IHDR") {
      error = "the PNG image does not begin with its header";
      return std::nullopt;
    }
    if (type == "IHDR") {
      // The length test also makes the fixed offsets up to data[12] below valid.
      if (haveHeader || length != 13) {
        error = "the PNG image's header is malformed";
        return std::nullopt;
      }
      haveHeader = true;
      width = Big32(data, 0);
      height = Big32(data, 4);
      const auto depth = static_cast<unsigned char>(data[8]);
      const auto colorType = static_cast<unsigned char>(data[9]);
      const auto compression = static_cast<unsigned char>(data[10]);
      const auto filterMethod = static_cast<unsigned char>(data[11]);
      const auto interlace = static_cast<unsigned char>(data[12]);
      channels = Channels(colorType);
      if (depth != 8 || channels == 0) {
        error = "colour type " + std::to_string(colorType) + " at bit depth " +
                std::to_string(depth) +
                " is not taken (8-bit grey, grey and alpha, RGB or RGBA only)";
        return std::nullopt;
      }
      if (interlace != 0) {
        error = "interlaced PNG images are not taken";
        return std::nullopt;
      }
      if (compression != 0 || filterMethod != 0) {
        error = "the PNG image's header names an unknown method";
        return std::nullopt;
      }
      // Must come before any buffer is sized. At the limit, RGBA rows need (8192 * 4 + 1) * 8192 =
      // 268443648 bytes.
      if (width == 0 || height == 0 || width > kMaxDecodedSide || height > kMaxDecodedSide) {
        error = std::to_string(width) + "x" + std::to_string(height) + " is not taken (1 to " +
                std::to_string(kMaxDecodedSide) + " pixels a side)";
        return std::nullopt;
      }
    } else if (type == "IDAT") {
      // The chunks hold one zlib stream cut at arbitrary points, so it is inflated only after all
      // have been joined.
      compressed.append(data);
    } else if (type == "IEND") {
      ended = true;
    } else if ((static_cast<unsigned char>(type[0]) & 0x20) == 0) {
      // A critical chunk this decoder does not know (PLTE belongs to palette images).
      error = "the PNG image holds the unknown critical chunk " + std::string(type);
      return std::nullopt;
    }
  }

  const size_t stride = size_t{width} * channels;
  // Each row is preceded by its filter byte: 3x2 RGB gives a stride of 9 and 20 bytes in all.
  const size_t expected = (stride + 1) * height;
  // With the spare byte, a stream one byte too long shows up as a size mismatch; a longer one
  // makes uncompress fail.
  std::vector<uint8_t> raw(expected + 1);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  const int status =
      uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size()));
  if (status != Z_OK || rawSize != expected) {
    error = compressed.empty() ? "the PNG image holds no image data"
                               : "the PNG image's data is damaged or of the wrong size";
    return std::nullopt;
  }

  RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  // The row above the first counts as zeros.
  std::vector<uint8_t> previous(stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = raw.data() + y * (stride + 1);
    const unsigned filter = line[0];
    uint8_t* row = line + 1;
    if (filter > 4) {
      error = "the PNG image's row " + std::to_string(y) + " names the unknown filter " +
              std::to_string(filter);
      return std::nullopt;
    }
    for (size_t i = 0; i < stride; ++i) {
      // Rebuilt in place from left to right, because Predict reads the bytes already restored. The
      // sum wraps modulo 256, so 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(row[i] + Predict(filter, row, previous.data(), i, channels));
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* in = row + size_t{x} * channels;
      uint8_t* out = image.pixels.data() + (size_t{y} * width + x) * 4;
      if (channels <= 2) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = channels == 2 ? in[1] : 255;
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = channels == 4 ? in[3] : 255;
      }
    }
    previous.assign(row, row + stride);
  }
  return image;
}

// `pixels` must hold width * height * 4 bytes, as rows are read straight from it.
std::string EncodePng(const RgbaImage& image) {
  const size_t stride = size_t{image.width} * 4;
  // Each row gets the filter whose output has the smallest sum of magnitudes, the
  // usual choice for photographs and drawings alike.
  std::string filtered;
  filtered.reserve((stride + 1) * image.height);
  std::vector<uint8_t> zeros(stride, 0);
  std::array<std::vector<uint8_t>, 5> candidates;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels.data() + y * stride;
    // Predictions use the original pixels, not filtered ones, since those are what a decoder has
    // restored by then.
    const uint8_t* previous = y == 0 ? zeros.data() : row - stride;
    unsigned best = 0;
    uint64_t bestCost = UINT64_MAX;
    for (unsigned filter = 0; filter < candidates.size(); ++filter) {
      std::vector<uint8_t>& out = candidates[filter];
      out.resize(stride);
      uint64_t cost = 0;
      for (size_t i = 0; i < stride; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - Predict(filter, row, previous, i, 4));
        // Read as signed, a difference of 255 costs 1, as it stands for -1.
        cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(out[i])));
      }
      // Strictly less, so a tie keeps the lower filter number.
      if (cost < bestCost) {
        bestCost = cost;
        best = filter;
      }
    }
    filtered.push_back(static_cast<char>(best));
    filtered.append(candidates[best].begin(), candidates[best].end());
  }
  // compressBound gives the worst case for this length. compressedSize goes in as the room
  // available and comes back as the bytes used, to which the string is then cut.
  std::string compressed(compressBound(static_cast<uLong>(filtered.size())), '\0');
  uLongf compressedSize = static_cast<uLongf>(compressed.size());
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
            reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()),
            Z_BEST_COMPRESSION);
  compressed.resize(compressedSize);

  std::string png(kSignature);
  const auto chunk = [&png](std::string_view type, std::string_view data) {
    PutBig32(png, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, so that the CRC starts at the type.
    const size_t start = png.size();
    png.append(type);
    png.append(data);
    PutBig32(png, Crc(std::string_view(png).substr(start)));
  };
  std::string header;
  PutBig32(header, image.width);
  PutBig32(header, image.height);
  // The explicit count is needed because the string would otherwise end at its first zero byte.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filters, no interlace
  chunk("IHDR", header);
  chunk("IDAT", compressed);
  chunk("IEND", "");
  return png;
}

}  // namespace quorel::tools
