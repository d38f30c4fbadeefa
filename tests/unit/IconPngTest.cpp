// The icon tool's PNG decoding, scaling and encoding. The PNGs decoded here are made by
// the test's own writer, with each colour type and each row filter, so the decoder is
// checked against files it did not make.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageScale.h"
#include "PngImage.h"

namespace {

using quorel::tools::DecodePng;
using quorel::tools::EncodePng;
using quorel::tools::RgbaImage;
using quorel::tools::ScaleDown;

// Checks PNG decoding, encoding and area-average scaling against results the test works out
// itself. For decoding, a PngSpec describes an image, Pattern fills its samples, and WritePng
// filters, compresses and wraps them in chunks, while ExpectedRgba turns the same samples into the
// pixels DecodePng must return. Bad inputs are made by changing a spec, by cutting or altering a
// valid file, or by joining chunks by hand. Encoding is checked by a round trip and so leans on
// the decoder. Scaling uses small images whose averages can be worked out on paper.
void Big32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data, so body joins those two
// first. An empty IEND therefore has length 0 and still a CRC over its four letters.
void Chunk(std::string& png, const std::string& type, const std::string& data) {
  Big32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  Big32(png, static_cast<uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Can also describe images the decoder must refuse, as nothing here is checked: depth and
// interlace go into the header as given, while the samples are still written as plain 8-bit rows.
struct PngSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colorType = 6;
  uint8_t depth = 8;
  uint8_t interlace = 0;
  std::vector<uint8_t> samples;  // unfiltered rows, `channels` bytes a pixel
  std::vector<uint8_t> filters;  // one per row, cycled; applied as PNG defines them
};

// Types other than 0, 2 and 4 count as four channels, so the palette case, type 3, still gets
// samples and a complete file.
int Channels(uint8_t colorType) {
  return colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
}

// Picks the neighbour nearest to a + b - c; on a tie left wins over above, and above over upper
// left, and the decoder must break ties alike. With a = 10, b = 20, c = 12, p is 18 and the
// distances are 8, 2 and 6, so b is taken.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters each row with its filter and deflates the whole.
std::string FilteredData(const PngSpec& spec) {
  const size_t bpp = static_cast<size_t>(Channels(spec.colorType));
  const size_t stride = spec.width * bpp;
  std::string raw;
  for (uint32_t y = 0; y < spec.height; ++y) {
    // The list is cycled: {2, 3} over three rows gives 2, 3, 2. An empty list means filter 0.
    const uint8_t filter = spec.filters.empty() ? 0 : spec.filters[y % spec.filters.size()];
    raw.push_back(static_cast<char>(filter));
    const uint8_t* row = spec.samples.data() + y * stride;
    // Neighbours are read from the unfiltered samples, which the decoder will have restored by the
    // time it needs them. The first row has none above, so b and c count as 0 there.
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Going back bpp bytes reaches the same channel of the pixel to the left; for a row's first
      // pixel that lies outside and counts as 0.
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= bpp ? up[i - bpp] : 0;
      // The sum for the average is taken in int and does not wrap: 200 and 100 give 150, where a
      // byte sum would give 22.
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? Paeth(a, b, c)
                                          : 0;
      // The cast keeps the difference modulo 256: 5 - 10 is stored as 251, and adding 10 in the
      // decoder wraps back to 5.
      raw.push_back(static_cast<char>(row[i] - predicted));
    }
  }
  std::string out(compressBound(uLong(raw.size())), '\0');
  // Holds the room available before compress and the bytes written after it. compressBound makes
  // that room large enough, and resize then cuts off the unused end.
  uLongf size = uLongf(out.size());
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  out.resize(size);
  return out;
}

std::string Header(const PngSpec& spec) {
  std::string header;
  Big32(header, spec.width);
  Big32(header, spec.height);
  header += static_cast<char>(spec.depth);
  header += static_cast<char>(spec.colorType);
  // Compression and filter method, for which PNG defines just the value 0.
  header += std::string(2, '\0');
  header += static_cast<char>(spec.interlace);
  return header;
}

std::string WritePng(const PngSpec& spec) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  Chunk(png, "IHDR", Header(spec));
  // The text holds a zero byte between keyword and value, so its length is given: 7 + 1 + 16 = 24.
  // The decoder has to pass over this chunk, as it is not a critical one.
  Chunk(png, "tEXt", std::string("Comment\0made by the test", 24));
  Chunk(png, "IDAT", FilteredData(spec));
  Chunk(png, "IEND", "");
  return png;
}

// A pattern with every byte value spread over the image, so each filter meets each case.
std::vector<uint8_t> Pattern(size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of this generator repeat quickly; the lowest one
    // merely alternates.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// The RGBA pixels a decoder must give for samples of a colour type.
std::vector<uint8_t> ExpectedRgba(const PngSpec& spec) {
  const int channels = Channels(spec.colorType);
  std::vector<uint8_t> out;
  // Needs a whole number of pixels in samples, or the last step would read past the end.
  for (size_t at = 0; at < spec.samples.size(); at += static_cast<size_t>(channels)) {
    const uint8_t* s = spec.samples.data() + at;
    switch (spec.colorType) {
      case 0:
        out.insert(out.end(), {s[0], s[0], s[0], 255});
        break;
      case 4:
        out.insert(out.end(), {s[0], s[0], s[0], s[1]});
        break;
      case 2:
        out.insert(out.end(), {s[0], s[1], s[2], 255});
        break;
      default:
        out.insert(out.end(), {s[0], s[1], s[2], s[3]});
    }
  }
  return out;
}

TEST(IconPng, DecodesEachColourTypeAndFilter) {
  struct Case {
    const char* name;
    uint32_t width, height;
    uint8_t colorType;
    std::vector<uint8_t> filters;
  };
  // The 7x5 and 16x16 images have at least as many rows as filters, so the five filters are all
  // met. Several cases start with paeth or average, which checks them on a first row with nothing
  // above it.
  const std::vector<Case> cases = {
      {"grey 1x1, no filter", 1, 1, 0, {0}},
      {"grey 7x5, every filter", 7, 5, 0, {0, 1, 2, 3, 4}},
      {"grey and alpha 3x4, sub and paeth", 3, 4, 4, {1, 4}},
      {"RGB 5x3, up and average", 5, 3, 2, {2, 3}},
      {"RGB 1x9, paeth", 1, 9, 2, {4}},
      {"RGBA 16x16, every filter", 16, 16, 6, {4, 3, 2, 1, 0}},
      {"RGBA 300x2, average", 300, 2, 6, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.colorType = c.colorType;
    spec.filters = c.filters;
    spec.samples = Pattern(size_t{c.width} * c.height * Channels(c.colorType), c.width + c.height);
    std::string error;
    const auto image = DecodePng(WritePng(spec), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, ExpectedRgba(spec));
  }
}

TEST(IconPng, RefusesWhatItCannotRead) {
  PngSpec good;
  good.width = 4;
  good.height = 4;
  good.samples = Pattern(4 * 4 * 4, 7);
  const std::string valid = WritePng(good);

  // Makes the samples anew after the change, because FilteredData reads as many bytes as the
  // spec's size calls for: the 64 bytes of good would not do for 100000 rows.
  const auto withSpec = [&good](auto change) {
    PngSpec spec = good;
    change(spec);
    spec.samples = Pattern(size_t{spec.width} * spec.height * Channels(spec.colorType), 3);
    return WritePng(spec);
  };
  std::string badCrc = valid;
  // Signature, length and type take 16 bytes, so index 19 is the lowest byte of the width: 4
  // becomes 5 while the CRC still belongs to the old value.
  badCrc[8 + 8 + 3] ^= 1;  // a byte of IHDR's width
  // Cycled over four rows, this puts filter 5 on the second and fourth, so the decoder meets it
  // after a valid row.
  std::string unknownFilter = withSpec([](PngSpec& s) { s.filters = {0, 5}; });
  std::string noData("\x89PNG\r\n\x1a\n", 8);
  Chunk(noData, "IHDR", Header(good));
  Chunk(noData, "IEND", "");
  std::string shortData("\x89PNG\r\n\x1a\n", 8);
  Chunk(shortData, "IHDR", Header(good));
  {
    // Three rows under a header that promises four: 3 * 17 = 51 bytes once inflated, where 68 are
    // due.
    PngSpec smaller = good;
    smaller.height = 3;
    Chunk(shortData, "IDAT", FilteredData(smaller));
  }
  Chunk(shortData, "IEND", "");
  std::string unknownCritical("\x89PNG\r\n\x1a\n", 8);
  Chunk(unknownCritical, "IHDR", Header(good));
  // The capital first letter marks the chunk as critical, so a decoder that does not know it must
  // stop instead of passing over it.
  Chunk(unknownCritical, "ZZZZ", "x");
  Chunk(unknownCritical, "IDAT", FilteredData(good));
  Chunk(unknownCritical, "IEND", "");
  std::string dataFirst("\x89PNG\r\n\x1a\n", 8);
  Chunk(dataFirst, "IDAT", FilteredData(good));
  Chunk(dataFirst, "IHDR", Header(good));
  Chunk(dataFirst, "IEND", "");

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The first cut keeps the signature and the 25 bytes of the whole IHDR chunk. The second removes
  // 20 bytes, the 12 of IEND and the last 8 of IDAT.
  const std::vector<Case> cases = {
      {"empty", "", "not a PNG image"},
      {"a JPEG's start", "\xFF\xD8\xFF\xE0", "not a PNG image"},
      {"cut after the header", valid.substr(0, 8 + 25), "cut short"},
      {"cut inside the data", valid.substr(0, valid.size() - 20), "cut short"},
      {"damaged header", badCrc, "CRC"},
      {"palette", withSpec([](PngSpec& s) { s.colorType = 3; }), "colour type 3 at bit depth 8"},
      {"16-bit", withSpec([](PngSpec& s) { s.depth = 16; }), "colour type 6 at bit depth 16"},
      {"interlaced", withSpec([](PngSpec& s) { s.interlace = 1; }), "interlaced"},
      {"zero wide", withSpec([](PngSpec& s) { s.width = 0; }), "0x4 is not taken"},
      {"too tall", withSpec([](PngSpec& s) { s.height = 100000; }), "4x100000 is not taken"},
      {"unknown row filter", unknownFilter, "unknown filter 5"},
      {"no image data", noData, "no image data"},
      {"too little image data", shortData, "damaged or of the wrong size"},
      {"unknown critical chunk", unknownCritical, "critical chunk ZZZZ"},
      {"data before the header", dataFirst, "does not begin with its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(DecodePng(c.bytes, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(IconPng, EncodedImagesDecodeToTheSamePixels) {
  for (const auto& [width, height] :
       std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2, 3}, {17, 5}, {64, 64}, {256, 256}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const RgbaImage image{width, height, Pattern(size_t{width} * height * 4, width)};
    const std::string png = EncodePng(image);
    EXPECT_EQ(png, EncodePng(image)) << "equal images give equal bytes";
    std::string error;
    const auto back = DecodePng(png, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    // Pattern varies alpha as well, so colours under a low or zero alpha must come back unchanged
    // too.
    EXPECT_EQ(back->pixels, image.pixels);
  }
}

// Takes the pixels row by row without checking their count, which must equal width times height.
RgbaImage Filled(uint32_t width, uint32_t height, std::vector<std::vector<uint8_t>> pixels) {
  RgbaImage image{width, height, {}};
  for (const auto& pixel : pixels)
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(IconPng, ScalesDownByAreaAverage) {
  const std::vector<uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255},
                             white = {255, 255, 255, 255}, black = {0, 0, 0, 255},
                             clearRed = {255, 0, 0, 0};
  struct Case {
    const char* name;
    RgbaImage source;
    uint32_t width, height;
    std::vector<uint8_t> expected;
  };
  // Means are rounded: white and black give 127.5, stored as 128. From 3 to 2, a result pixel
  // spans 1.5 source pixels, so the left one is 255 / 1.5 = 170. Without the alpha weighting, blue
  // and clearRed would mix to a purple. Where the alpha sum is zero there is no colour to average,
  // and the result is 0 in the four channels.
  const std::vector<Case> cases = {
      {"2x2 blocks to their means",
       Filled(4, 2, {white, black, red, red, white, black, red, red}),
       2,
       1,
       {128, 128, 128, 255, 255, 0, 0, 255}},
      // Three source pixels across two: the middle one counts half for each.
      {"3 to 2 shares the middle pixel",
       Filled(3, 1, {white, black, black}),
       2,
       1,
       {170, 170, 170, 255, 0, 0, 0, 255}},
      // A transparent pixel lends no colour: the result is blue, half covered.
      {"colour weighted by alpha", Filled(2, 1, {blue, clearRed}), 1, 1, {0, 0, 255, 128}},
      {"all transparent stays so",
       Filled(2, 2, {clearRed, clearRed, clearRed, clearRed}),
       1,
       1,
       {0, 0, 0, 0}},
      {"same size is unchanged", Filled(2, 1, {red, blue}), 2, 1, {255, 0, 0, 255, 0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage scaled = ScaleDown(c.source, c.width, c.height);
    EXPECT_EQ(scaled.width, c.width);
    EXPECT_EQ(scaled.height, c.height);
    EXPECT_EQ(scaled.pixels, c.expected);
  }
}

TEST(IconPng, EveryIconSizeOfAUniformSquareKeepsItsColour) {
  // None of the five sides divides 300; at 16 a result pixel spans 18.75 source pixels. Partly
  // covered pixels thus enter each average, and weights that did not add up could turn 31 into 30
  // or 32.
  const RgbaImage square{300, 300, {}};
  RgbaImage source = square;
  for (int i = 0; i < 300 * 300; ++i)
    source.pixels.insert(source.pixels.end(), {31, 138, 112, 255});
  for (const uint32_t side : {16u, 32u, 48u, 64u, 256u}) {
    SCOPED_TRACE(side);
    const RgbaImage scaled = ScaleDown(source, side, side);
    ASSERT_EQ(scaled.pixels.size(), size_t{side} * side * 4);
    for (size_t at = 0; at < scaled.pixels.size(); at += 4) {
      // ASSERT ends the test at the first wrong pixel; at side 256 there could otherwise be 65536
      // failures.
      ASSERT_EQ(std::vector<uint8_t>(scaled.pixels.begin() + long(at),
                                     scaled.pixels.begin() + long(at) + 4),
                (std::vector<uint8_t>{31, 138, 112, 255}))
          << "pixel " << at / 4;
    }
  }
}

}  // namespace
