/*
 * Looks up the archive and icon linked into this executable through the Win32 resource, icon and
 * window calls, and compares what they answer with the same files read from disk. The small
 * readers at the top decode the ZIP, ICO and PNG fields by hand, so the expected values don't come
 * from the code under test. Icon handles then go from LoadIconW to IconImages for their contents
 * and to SetClassLongW for display. The window tests pass HWND__ subclasses that record each
 * SetIcon call, so both the order and the number of calls are checked.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <quorel/win32_icons.h>
#include <quorel/win32_window.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IconGroup.h"
#include "ResourceIds.h"

// The build links the archive packed from tests/fixtures/win32/site and the
// program's icon into this test (tests/CMakeLists.txt).

namespace {

// WORD matches the 16 bits MAKEINTRESOURCEW keeps of an identifier.
constexpr WORD kArchiveType = QUOREL_ARCHIVE_TYPE;
constexpr WORD kArchiveId = QUOREL_ARCHIVE_ID;
constexpr WORD kIconGroup = QUOREL_ICON_GROUP_ID;

// A file that can't be opened gives the same empty result as an empty file, so callers must check
// the size before they compare anything.
std::vector<unsigned char> ReadFile(const char* path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  unsigned char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}

// Walks from the last byte to the first, so the byte stored last ends up most significant: 50 4B
// 05 06 gives 0x06054b50. At most four bytes fit in the result.
uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The casts come before the shifts because a plain byte would be promoted to a signed int. The
// bytes 00 00 01 00 give 256.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Entry names from a ZIP's central directory (the archive has no comment).
std::set<std::string> ZipNames(const unsigned char* data, size_t size) {
  std::set<std::string> names;
  // The end record is 22 bytes long when no comment follows it, so it must be the last 22 bytes of
  // the data.
  if (size < 22) return names;
  const unsigned char* end = data + size - 22;
  if (Le(end, 4) != 0x06054b50) return names;
  // In the end record the entry count is at offset 10 and the start of the central directory at
  // offset 16.
  const uint32_t count = Le(end + 10, 2);
  size_t at = Le(end + 16, 4);
  // Each directory entry has a fixed part of 46 bytes, which must fit before any of its fields are
  // read. On damaged data the loop stops and the names found so far are returned.
  for (uint32_t i = 0; i < count && at + 46 <= size; ++i) {
    const unsigned char* entry = data + at;
    if (Le(entry, 4) != 0x02014b50) break;
    const size_t name_length = Le(entry + 28, 2);
    if (at + 46 + name_length > size) break;
    names.emplace(reinterpret_cast<const char*>(entry + 46), name_length);
    // The name, extra field and comment follow the fixed part, and all three lengths count. For
    // "index.html" with neither extra field nor comment the step is 46 + 10 = 56.
    at += 46 + name_length + Le(entry + 30, 2) + Le(entry + 32, 2);
  }
  return names;
}

TEST(Win32Resources, ArchiveHoldsTheExactPackedBytes) {
  const HMODULE module = GetModuleHandleW(nullptr);
  ASSERT_NE(module, nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(kArchiveType));
  ASSERT_NE(info, nullptr);
  HGLOBAL global = LoadResource(module, info);
  ASSERT_NE(global, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(global));
  ASSERT_NE(bytes, nullptr);
  const DWORD size = SizeofResource(module, info);

  const std::vector<unsigned char> expected = ReadFile(QUOREL_TEST_ZIP);
  ASSERT_FALSE(expected.empty());
  // This has to stop the test on a mismatch: std::equal below reads expected.size() bytes from the
  // resource whatever its real size.
  ASSERT_EQ(size, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
  EXPECT_EQ(ZipNames(bytes, size),
            (std::set<std::string>{"css/style.css", "index.html", "scenes/first scene.txt"}));
}

TEST(Win32Resources, NullModuleAndNumberStringsNameTheSameResource) {
  HRSRC by_number = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kArchiveId),
                                  MAKEINTRESOURCEW(kArchiveType));
  ASSERT_NE(by_number, nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(kArchiveType)),
            by_number);
  // A string of "#" and decimal digits stands for the number itself. The literals repeat
  // kArchiveId and kArchiveType, so they must change together with those.
  EXPECT_EQ(FindResourceW(nullptr, L"#1000", L"#256"), by_number);
}

// The first lookups change one part of a valid request at a time, so a null answer can be traced
// to the id, the type or the spelling of the name.
TEST(Win32Resources, MissingResourcesAnswerNull) {
  const HMODULE module = GetModuleHandleW(nullptr);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1001), MAKEINTRESOURCEW(kArchiveType)), nullptr);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(255)), nullptr);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(kArchiveId), RT_ICON), nullptr);
  EXPECT_EQ(FindResourceW(module, L"ARCHIVE", MAKEINTRESOURCEW(kArchiveType)), nullptr);
  // Trailing characters after the digits, or no digits at all, must not be read as a number.
  EXPECT_EQ(FindResourceW(module, L"#1000x", MAKEINTRESOURCEW(kArchiveType)), nullptr);
  EXPECT_EQ(FindResourceW(module, L"#", MAKEINTRESOURCEW(kArchiveType)), nullptr);
  // Belongs to the "#" lookup just above; another lookup in between could replace the error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceW(module, nullptr, MAKEINTRESOURCEW(kArchiveType)), nullptr);

  // Only the program itself is expected to have a module here, so even this system library's name
  // gives null.
  EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), nullptr);
  const auto other_module = reinterpret_cast<HMODULE>(uintptr_t{0x1234});
  EXPECT_EQ(
      FindResourceW(other_module, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(kArchiveType)),
      nullptr);
}

TEST(Win32Resources, NullAndForeignHandlesAnswerNothing) {
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  EXPECT_EQ(LockResource(nullptr), nullptr);
  // The address of a local is a non-null handle that no lookup returned.
  int not_a_resource = 0;
  const auto foreign = reinterpret_cast<HRSRC>(&not_a_resource);
  EXPECT_EQ(LoadResource(nullptr, foreign), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, foreign), 0u);
}

struct IcoImage {
  int width;
  int height;
  std::vector<unsigned char> bytes;
};

// The images of an ICO file, read independently of the build's reader.
std::vector<IcoImage> ReadIco(const char* path) {
  const std::vector<unsigned char> file = ReadFile(path);
  std::vector<IcoImage> images;
  // The ICO header takes 6 bytes, with the image count at offset 4; 16-byte directory entries
  // follow it.
  if (file.size() < 6) return images;
  const uint32_t count = Le(file.data() + 4, 2);
  for (uint32_t i = 0; i < count && 6 + 16 * (i + 1) <= file.size(); ++i) {
    const unsigned char* e = file.data() + 6 + 16 * i;
    const uint32_t size = Le(e + 8, 4);
    const uint32_t offset = Le(e + 12, 4);
    if (offset + size > file.size()) break;
    // Width and height are single bytes that can't hold 256, so the format writes that size as 0.
    images.push_back({e[0] == 0 ? 256 : e[0],
                      e[1] == 0 ? 256 : e[1],
                      {file.begin() + offset, file.begin() + offset + size}});
  }
  return images;
}

TEST(Win32Icons, LoadIconGivesTheIconFilesFiveImages) {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup));
  ASSERT_NE(icon, nullptr);
  // The handle must fit in a positive LONG, because SetClassLongW takes it as one. AsLong below
  // relies on this.
  EXPECT_LE(reinterpret_cast<uintptr_t>(icon), uintptr_t{0x7FFFFFFF});
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup)), icon);

  const auto images = quorel::win32::IconImages(icon);
  const auto expected = ReadIco(QUOREL_TEST_ICON);
  ASSERT_EQ(images.size(), 5u);
  // The loop indexes both lists with the same i, so unequal lengths must end the test here.
  ASSERT_EQ(expected.size(), images.size());
  std::vector<int> sizes;
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& image = images[i];
    sizes.push_back(image.width);
    EXPECT_EQ(image.width, expected[i].width);
    EXPECT_EQ(image.height, expected[i].height);
    ASSERT_EQ(image.size, expected[i].bytes.size());
    EXPECT_TRUE(std::equal(expected[i].bytes.begin(), expected[i].bytes.end(), image.data));
    // The PNG itself has the size the group claims.
    ASSERT_GE(image.size, 24u);
    // A PNG starts with an 8-byte signature, then the length and type of its first chunk, 4 bytes
    // each. That puts the width at offset 16 and the height at 20.
    EXPECT_EQ(Be32(image.data + 16), static_cast<uint32_t>(image.width));
    EXPECT_EQ(Be32(image.data + 20), static_cast<uint32_t>(image.height));
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 256}));
}

TEST(Win32Icons, MissingIconsAnswerNull) {
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kArchiveId)), nullptr);
  // Unlike FindResourceW, where a null module stands for the program, LoadIconW with a null
  // instance doesn't find the program's icon.
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(kIconGroup)), nullptr);
  EXPECT_TRUE(quorel::win32::IconImages(nullptr).empty());
  EXPECT_TRUE(quorel::win32::IconImages(reinterpret_cast<HICON>(uintptr_t{9999})).empty());
}

TEST(Win32Icons, ParseIconGroupRejectsMalformedGroups) {
  // Two entries: 16 px (id 7) and 256 px written as 0 (id 9).
  const std::vector<unsigned char> good = {0,  0,  1, 0, 2, 0,                               //
                                           16, 16, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, 7, 0,   //
                                           0,  0,  0, 0, 1, 0, 32, 0, 0x20, 0, 0, 0, 9, 0};  //
  // The group is a 6-byte header plus two 14-byte entries, 34 bytes in all. Its entries end in a
  // 2-byte icon id, where an ICO file has a 4-byte offset.
  const auto entries = quorel::win32::ParseIconGroup(good.data(), good.size());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].width, 16);
  EXPECT_EQ((*entries)[0].icon_id, 7);
  EXPECT_EQ((*entries)[1].width, 256);
  EXPECT_EQ((*entries)[1].height, 256);
  EXPECT_EQ((*entries)[1].icon_id, 9);

  struct Bad {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  // One byte short, 33 of 34, so the last entry's id is cut in half.
  std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  std::vector<unsigned char> wrong_type = good;
  wrong_type[2] = 2;
  std::vector<unsigned char> reserved = good;
  reserved[0] = 1;
  std::vector<unsigned char> empty_group = {0, 0, 1, 0, 0, 0};
  std::vector<unsigned char> huge_count = good;
  // A count of 65535 would need 6 + 65535 * 14 = 917496 bytes, far more than the 34 present.
  huge_count[4] = 0xFF;
  huge_count[5] = 0xFF;
  const Bad cases[] = {{"short header", {0, 0, 1}}, {"truncated entry", truncated},
                       {"cursor type", wrong_type}, {"reserved set", reserved},
                       {"no entries", empty_group}, {"count beyond data", huge_count}};
  for (const Bad& bad : cases) {
    EXPECT_FALSE(quorel::win32::ParseIconGroup(bad.bytes.data(), bad.bytes.size()).has_value())
        << bad.name;
  }
  // The length is large enough for a header, so the null pointer itself has to be noticed.
  EXPECT_FALSE(quorel::win32::ParseIconGroup(nullptr, 20).has_value());
}

// Deriving from HWND__ lets the address of this object serve as the HWND in the calls under test.
class FakeWindow : public HWND__ {
 public:
  void SetIcon(HICON icon) override { icons.push_back(icon); }
  std::vector<HICON> icons;
};

LONG AsLong(HICON icon) {
  return static_cast<LONG>(reinterpret_cast<uintptr_t>(icon));
}

TEST(Win32Window, SetClassLongHandsTheIconToTheWindow) {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup));
  ASSERT_NE(icon, nullptr);
  FakeWindow window;
  // The call returns the previous icon, which is 0 the first time.
  EXPECT_EQ(SetClassLongW(&window, GCL_HICON, AsLong(icon)), 0u);
  ASSERT_EQ(window.icons, std::vector<HICON>{icon});
  EXPECT_EQ(quorel::win32::IconImages(window.icons[0]).size(), 5u);

  // Setting 0 returns the old icon and still reaches the window, as a null icon.
  EXPECT_EQ(SetClassLongW(&window, GCL_HICON, 0), static_cast<DWORD>(AsLong(icon)));
  EXPECT_EQ(window.icons, (std::vector<HICON>{icon, nullptr}));
}

TEST(Win32Window, SetClassLongIgnoresOtherIndexesAndNullWindows) {
  FakeWindow window;
  EXPECT_EQ(SetClassLongW(&window, -12, 5), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_TRUE(window.icons.empty());
  EXPECT_EQ(SetClassLongW(nullptr, GCL_HICON, 5), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Passes a class name to the base, which decides the windows that share an icon.
class NamedClassWindow : public HWND__ {
 public:
  explicit NamedClassWindow(std::string windowClass) : HWND__(std::move(windowClass)) {}
  void SetIcon(HICON icon) override { icons.push_back(icon); }
  std::vector<HICON> icons;
};

// The icon belongs to the window class: windows open at the call and windows
// made later show it; windows of another class do not.
TEST(Win32Window, ClassIconReachesEveryWindowOfTheClass) {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup));
  ASSERT_NE(icon, nullptr);
  NamedClassWindow first("GameWindowClass");
  NamedClassWindow open("GameWindowClass");
  NamedClassWindow other("OtherClass");
  quorel::win32::ShowClassIcon(&first);
  EXPECT_TRUE(first.icons.empty()) << "a class without an icon gives none";

  EXPECT_EQ(SetClassLongW(&first, GCL_HICON, AsLong(icon)), 0u);
  EXPECT_EQ(first.icons, std::vector<HICON>{icon});
  EXPECT_EQ(open.icons, std::vector<HICON>{icon});
  EXPECT_TRUE(other.icons.empty());

  // A window created after the icon was set receives it through ShowClassIcon, exactly once.
  NamedClassWindow later("GameWindowClass");
  quorel::win32::ShowClassIcon(&later);
  EXPECT_EQ(later.icons, std::vector<HICON>{icon});
  quorel::win32::ShowClassIcon(&other);
  EXPECT_TRUE(other.icons.empty());

  // The previous value is the class's, whichever window of it is named.
  EXPECT_EQ(SetClassLongW(&later, GCL_HICON, 0), static_cast<DWORD>(AsLong(icon)));
  EXPECT_EQ(open.icons, (std::vector<HICON>{icon, nullptr}));
}

}  // namespace
