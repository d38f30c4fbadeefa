#include <gtest/gtest.h>

#include <string>

#include "runtime/String.h"

namespace {

std::u16string ToUtf16(const std::string& utf8, int* valid = nullptr) {
  cef_string_utf16_t out{};
  const int ok = cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &out);
  if (valid) *valid = ok;
  std::u16string text(out.str, out.length);
  cef_string_utf16_clear(&out);
  return text;
}

std::string ToUtf8(const std::u16string& utf16, int* valid = nullptr) {
  cef_string_utf8_t out{};
  const int ok = cef_string_utf16_to_utf8(utf16.data(), utf16.size(), &out);
  if (valid) *valid = ok;
  std::string text(out.str, out.length);
  cef_string_utf8_clear(&out);
  return text;
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool valid;
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

// Ill-formed input is in the table shared by every conversion path
// (RuntimeTextConversionTest.cpp).
TEST_P(Utf8ToUtf16, ConvertsAndReplacesInvalidSequences) {
  const Utf8Case& c = GetParam();
  int valid = -1;
  EXPECT_EQ(ToUtf16(c.utf8, &valid), c.utf16);
  EXPECT_EQ(valid, c.valid ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    testing::Values(Utf8Case{"empty", "", u"", true},
                    Utf8Case{"ascii", "StorageGet k", u"StorageGet k", true},
                    Utf8Case{"nul_kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
                    Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9", true},
                    Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC", true},
                    Utf8Case{"four_byte_pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
                    Utf8Case{"stray_continuation", "a\x80z", u"a\uFFFDz", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
  int valid = -1;
  EXPECT_EQ(ToUtf8(u"\U0001F600\u00E9x", &valid), "\xF0\x9F\x98\x80\xC3\xA9x");
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a", &valid),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ToUtf8(u"a" + std::u16string(1, char16_t(0xDC00)), &valid), "a\xEF\xBF\xBD");
  EXPECT_EQ(valid, 0);
}

TEST(CefStringConversions, NullArgumentsAreRefusedWithoutCrashing) {
  cef_string_utf16_t out{};
  EXPECT_EQ(cef_string_utf8_to_utf16(nullptr, 3, &out), 0);
  EXPECT_EQ(cef_string_utf8_to_utf16("abc", 3, nullptr), 0);
  EXPECT_EQ(cef_string_utf8_to_utf16(nullptr, 0, &out), 1);
  EXPECT_EQ(out.length, 0u);
  cef_string_utf16_clear(&out);
}

TEST(CefStringConversions, ConvertingAgainReleasesThePreviousText) {
  cef_string_utf8_t out{};
  cef_string_utf16_to_utf8(u"first", 5, &out);
  cef_string_utf16_to_utf8(u"second", 6, &out);
  EXPECT_EQ(std::string(out.str, out.length), "second");
  cef_string_utf8_clear(&out);
  EXPECT_EQ(out.str, nullptr);
}

TEST(CefString, WideTextRoundTripsThroughUtf16) {
  const std::wstring wide = L"caf\u00E9 \U0001F600";
  const CefString text(wide);
  EXPECT_EQ(text.ToWString(), wide);
  EXPECT_EQ(text.ToString(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(CefString(text.ToString()), text);
}

}  // namespace
