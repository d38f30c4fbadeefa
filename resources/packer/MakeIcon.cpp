// Makes the program's .ico file from its icon images: an ICONDIR, one
// ICONDIRENTRY per image in the order given, then each image's PNG bytes as
// they are (the PNG-compressed entries Windows Vista and later read). The
// resource compiler turns the file into the icon group and its images.
//
//   quorel_make_icon <icon.ico> <image.png>...
//   quorel_make_icon --from <square.png> <folder>
// The second form makes a game's icon from its one square PNG (at least 256
// pixels a side; 8-bit grey, RGB or RGBA, not interlaced): <folder>/icon-<n>.png
// for n = 16, 32, 48, 64 and 256, each scaled down by area average, and
// <folder>/game.ico of them.
// Each image is a PNG of 1 to 256 pixels a side (256 is written as 0 in the
// directory), no two of the same size. Exit status 0 when the icon file is up
// to date, 1 with a line on standard error naming the image when it cannot be
// made; a refused image leaves the icon file as it was. The file is written
// only when its bytes change, so the resources are recompiled only then.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ImageScale.h"
#include "PngImage.h"
#include "ToolFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxSide = 256;
constexpr size_t kMaxImages = 0xFFFF;
constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerPixel = 0;
  std::string bytes;
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "quorel_make_icon: %s\n", message.c_str());
  return false;
}

using quorel::tools::Put16;
using quorel::tools::Put32;
using quorel::tools::ReadWhole;

bool WriteIfChanged(const fs::path& path, const std::string& bytes) {
  const std::string error = quorel::tools::WriteIfChanged(path, bytes);
  return error.empty() || Fail(error);
}

uint32_t Big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Bits per pixel of a PNG colour type at a bit depth, 0 for a combination PNG
// does not allow.
uint16_t BitsPerPixel(unsigned colorType, unsigned depth) {
  const auto allowed = [depth](std::initializer_list<unsigned> depths) {
    for (const unsigned d : depths) {
      if (d == depth) return true;
    }
    return false;
  };
  switch (colorType) {
    case 0:  // grey
      return allowed({1, 2, 4, 8, 16}) ? static_cast<uint16_t>(depth) : 0;
    case 2:  // RGB
      return allowed({8, 16}) ? static_cast<uint16_t>(3 * depth) : 0;
    case 3:  // palette
      return allowed({1, 2, 4, 8}) ? static_cast<uint16_t>(depth) : 0;
    case 4:  // grey and alpha
      return allowed({8, 16}) ? static_cast<uint16_t>(2 * depth) : 0;
    case 6:  // RGBA
      return allowed({8, 16}) ? static_cast<uint16_t>(4 * depth) : 0;
    default:
      return 0;
  }
}

// Reads a PNG and its size from the IHDR chunk, which PNG requires first.
bool ReadImage(const fs::path& path, Image& image) {
  const std::string name = path.string();
  if (!ReadWhole(path, image.bytes)) return Fail("cannot read " + name);
  // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type.
  constexpr size_t kHeaderEnd = 8 + 4 + 4 + 13;
  const std::string& bytes = image.bytes;
  if (bytes.size() < kHeaderEnd ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) ||
      Big32(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0) {
    return Fail(name + " is not a PNG image");
  }
  image.width = Big32(bytes, 16);
  image.height = Big32(bytes, 20);
  const auto depth = static_cast<unsigned char>(bytes[24]);
  const auto colorType = static_cast<unsigned char>(bytes[25]);
  image.bitsPerPixel = BitsPerPixel(colorType, depth);
  if (image.bitsPerPixel == 0) {
    return Fail(name + " is not a PNG image (colour type " + std::to_string(colorType) +
                " at bit depth " + std::to_string(depth) + ")");
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return Fail(name + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is no icon size (1 to 256 pixels a side)");
  }
  if (bytes.size() > UINT32_MAX) return Fail(name + " is too large for an icon file");
  return true;
}

bool Build(const std::vector<Image>& images, std::string& icon) {
  icon.clear();
  Put16(icon, 0);  // reserved
  Put16(icon, 1);  // an icon, not a cursor
  Put16(icon, static_cast<uint16_t>(images.size()));
  uint64_t offset = kDirectorySize + kEntrySize * images.size();
  for (const Image& image : images) {
    if (offset + image.bytes.size() > UINT32_MAX) return Fail("the icon file would exceed 4 GiB");
    // A byte each for width and height, where 0 stands for 256.
    icon.push_back(static_cast<char>(image.width % 256));
    icon.push_back(static_cast<char>(image.height % 256));
    icon.push_back(0);  // colours in a palette: none for a PNG entry
    icon.push_back(0);  // reserved
    Put16(icon, 1);     // colour planes
    Put16(icon, image.bitsPerPixel);
    Put32(icon, static_cast<uint32_t>(image.bytes.size()));
    Put32(icon, static_cast<uint32_t>(offset));
    offset += image.bytes.size();
  }
  for (const Image& image : images) icon += image.bytes;
  return true;
}

// Every size of a game's icon, from its one square image.
constexpr std::array<uint32_t, 5> kGameIconSizes = {16, 32, 48, 64, 256};

bool MakeFromSquare(const fs::path& source, const fs::path& folder) {
  const std::string name = source.string();
  std::string bytes;
  if (!ReadWhole(source, bytes)) return Fail("cannot read " + name);
  std::string error;
  const std::optional<quorel::tools::RgbaImage> square = quorel::tools::DecodePng(bytes, error);
  if (!square) return Fail(name + ": " + error);
  const uint32_t largest = kGameIconSizes.back();
  if (square->width != square->height || square->width < largest) {
    return Fail(name + ": " + std::to_string(square->width) + "x" + std::to_string(square->height) +
                " is not a square of at least " + std::to_string(largest) + " pixels a side");
  }
  // Every image is made before any file is written, so a refused source changes nothing.
  std::vector<Image> images;
  for (const uint32_t size : kGameIconSizes) {
    Image& image = images.emplace_back();
    image.width = image.height = size;
    image.bitsPerPixel = 32;
    image.bytes = quorel::tools::EncodePng(quorel::tools::ScaleDown(*square, size, size));
  }
  std::string icon;
  if (!Build(images, icon)) return false;
  for (const Image& image : images) {
    if (!WriteIfChanged(folder / ("icon-" + std::to_string(image.width) + ".png"), image.bytes)) {
      return false;
    }
  }
  return WriteIfChanged(folder / "game.ico", icon);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--from") {
    return MakeFromSquare(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: quorel_make_icon <icon.ico> <image.png>...\n"
                 "       quorel_make_icon --from <square.png> <folder>\n");
    return 1;
  }
  const auto count = static_cast<size_t>(argc - 2);
  if (count > kMaxImages) {
    Fail("more than 65535 images");
    return 1;
  }
  std::vector<Image> images(count);
  std::set<std::pair<uint32_t, uint32_t>> sizes;
  for (size_t i = 0; i < count; ++i) {
    const fs::path path = argv[i + 2];
    if (!ReadImage(path, images[i])) return 1;
    if (!sizes.emplace(images[i].width, images[i].height).second) {
      Fail(path.string() + ": a second image of " + std::to_string(images[i].width) + "x" +
           std::to_string(images[i].height));
      return 1;
    }
  }
  std::string icon;
  if (!Build(images, icon)) return 1;
  return WriteIfChanged(argv[1], icon) ? 0 : 1;
}
