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

// ASCII runs are copied a block at a time, so a non-ASCII or ill-formed
// sequence must give the same result wherever it falls in a block: at every
// offset 0..16 before it and with tails across the block sizes after it. The
// ASCII around it runs through every value 0..127 (U+0000 and U+007F included),
// so a unit lost, added or moved by a block copy shows.
std::string AsciiRun(size_t length, size_t start) {
  std::string run;
  for (size_t i = 0; i < length; ++i) run.push_back(static_cast<char>((start + i) % 128));
  return run;
}

std::u16string Widened(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

struct PlacedCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool valid;  // of the input of the direction under test
};

const size_t kTails[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33};

class Utf8ToUtf16Placed : public testing::TestWithParam<PlacedCase> {};

TEST_P(Utf8ToUtf16Placed, SameResultAtEveryOffsetOfABlock) {
  const PlacedCase& c = GetParam();
  for (size_t offset = 0; offset <= 16; ++offset) {
    for (size_t tail : kTails) {
      const std::string before = AsciiRun(offset, 0);
      const std::string after = AsciiRun(tail, 60);
      const std::string input = before + c.utf8 + after;
      const std::u16string expected = Widened(before) + c.utf16 + Widened(after);
      int valid = -1;
      EXPECT_EQ(ToUtf16(input, &valid), expected) << "offset " << offset << ", tail " << tail;
      EXPECT_EQ(valid, c.valid ? 1 : 0) << "offset " << offset << ", tail " << tail;
      EXPECT_EQ(quorel::runtime::Utf8ToUtf16(input), expected)
          << "offset " << offset << ", tail " << tail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Placed,
    testing::Values(PlacedCase{"two_byte", "\xC3\xA9", u"\u00E9", true},
                    PlacedCase{"three_byte", "\xE2\x82\xAC", u"\u20AC", true},
                    PlacedCase{"four_byte", "\xF0\x9F\x98\x80", u"\U0001F600", true},
                    PlacedCase{"two_apart", "\xC3\xA9xyz\xE2\x82\xAC", u"\u00E9xyz\u20AC", true},
                    PlacedCase{"stray_continuation", "\x80", u"\uFFFD", false},
                    PlacedCase{"truncated_three_byte", "\xE2\x82", u"\uFFFD", false},
                    PlacedCase{"surrogate_in_utf8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
                    PlacedCase{"overlong_nul", "\xC0\x80", u"\uFFFD\uFFFD", false},
                    PlacedCase{"lead_byte_FF", "\xFF", u"\uFFFD", false}),
    [](const auto& param) { return std::string(param.param.name); });

class Utf16ToUtf8Placed : public testing::TestWithParam<PlacedCase> {};

TEST_P(Utf16ToUtf8Placed, SameResultAtEveryOffsetOfABlock) {
  const PlacedCase& c = GetParam();
  for (size_t offset = 0; offset <= 16; ++offset) {
    for (size_t tail : kTails) {
      const std::string before = AsciiRun(offset, 0);
      const std::string after = AsciiRun(tail, 60);
      const std::u16string input = Widened(before) + c.utf16 + Widened(after);
      const std::string expected = before + c.utf8 + after;
      int valid = -1;
      EXPECT_EQ(ToUtf8(input, &valid), expected) << "offset " << offset << ", tail " << tail;
      EXPECT_EQ(valid, c.valid ? 1 : 0) << "offset " << offset << ", tail " << tail;
      EXPECT_EQ(quorel::runtime::Utf16ToUtf8(input), expected)
          << "offset " << offset << ", tail " << tail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8Placed,
    testing::Values(
        PlacedCase{"latin1", "\xC3\xA9", u"\u00E9", true},
        PlacedCase{"above_7F_below_100", "\xC2\x80", u"\u0080", true},
        PlacedCase{"bmp", "\xE2\x82\xAC", u"\u20AC", true},
        PlacedCase{"pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        PlacedCase{"two_apart", "\xC3\xA9xyz\xE2\x82\xAC", u"\u00E9xyz\u20AC", true},
        PlacedCase{"lone_high", "\xEF\xBF\xBD", std::u16string(1, char16_t(0xD800)), false},
        PlacedCase{"lone_low", "\xEF\xBF\xBD", std::u16string(1, char16_t(0xDFFF)), false},
        PlacedCase{"reversed_pair", "\xEF\xBF\xBD\xEF\xBF\xBD",
                   std::u16string{char16_t(0xDC00), char16_t(0xD800)}, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The standard-string conversion to UTF-8 fills its string in steps that end
// where the room left might not hold the rest; a sequence at any place of a
// longer text, a step's end included, comes out as the C call's single pass
// gives it.
TEST(Utf16ToUtf8String, SameAsTheCCallWhereverASequenceFalls) {
  const std::u16string texts[] = {
      u"\U0001F600",                                    // a pair
      std::u16string(1, char16_t(0xD800)),              // a lone high surrogate
      std::u16string(1, char16_t(0xDC00)),              // a lone low surrogate
      std::u16string(300, u'\u20AC'),                   // three bytes each: the string grows
      u"\u00E9" + std::u16string(1, char16_t(0xD83D)),  // a pair cut after its first unit
  };
  for (const std::u16string& inserted : texts) {
    for (size_t at = 0; at <= 700; ++at) {
      std::u16string input = Widened(AsciiRun(700, 5));
      input.insert(at, inserted);
      ASSERT_EQ(quorel::runtime::Utf16ToUtf8(input), ToUtf8(input))
          << "at " << at << ", inserted " << inserted.size() << " units";
    }
  }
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
