// The text helpers every room shares: the byte prefix test, the ANSI code page conversions
// and the runtime's UTF-16 strings to and from UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

#include "common/CefStrings.h"
#include "common/CodePage.h"
#include "common/StartsWith.h"

namespace {

using namespace std::string_view_literals;

TEST(CommonStartsWithTest, ComparesEveryByteOfThePrefixCaseSensitively) {
  struct Case {
    std::string_view text;
    std::string_view prefix;
    bool expected;
  };
  const Case cases[] = {
      {"client://myapp/index.html", "client://myapp", true},
      {"client://myapp", "client://myapp", true},
      {"client://myap", "client://myapp", false},
      {"Client://myapp/x", "client://myapp", false},
      {"StorageGet k", "StorageGet ", true},
      {"StorageGet", "StorageGet ", false},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      // Bytes after a zero still count: a C-string comparison would stop there.
      {"a\0b"sv, "a\0c"sv, false},
      {"a\0bc"sv, "a\0b"sv, true},
      {"\xff\xfe"sv, "\xff"sv, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsWith(c.text, c.prefix), c.expected)
        << "\"" << c.text << "\" / \"" << c.prefix << "\"";
  }
}

// Wide text of the platform's width (UTF-16 with surrogate pairs where wchar_t has 16 bits).
std::wstring Wide(std::u32string_view text) {
  std::wstring wide;
  for (char32_t c : text) {
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  return wide;
}

// Runs the test in a UTF-8 locale and restores the previous one.
class CommonCodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(CommonCodePageTest, ConvertsBothWaysAndStopsAtTheFirstZero) {
  struct Case {
    std::string narrow;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"https://example.org/a?b=c", L"https://example.org/a?b=c"},
      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", L"\x043a\x043b\x044e\x0447"},  // "ключ"
      {"\xe2\x82\xac \xf0\x9f\x98\x80", Wide(U"\u20ac \U0001F600")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToWide(c.narrow), c.wide) << c.narrow;
    EXPECT_EQ(WideToAnsi(c.wide), c.narrow) << c.narrow;
  }
  EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(AnsiToWide(std::string("\0cd", 3)), L"");
}

TEST(CommonCefStringsTest, Utf8RoundTripKeepsEveryCharacterAndZeroBytes) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"StorageSet k v", u"StorageSet k v"},
      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xd0\xb7", u"\u043a\u043b\u044e\u0447 \u0437"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair in UTF-16
      {std::string("a\0b\0", 4), std::u16string(u"a\0b\0", 4)},
      {std::string("\0", 1), std::u16string(u"\0", 1)},
  };
  for (const Case& c : cases) {
    const CefString wide = FromUtf8(c.utf8);
    EXPECT_EQ(wide.ToString16(), c.utf16) << c.utf8;
    EXPECT_EQ(ToUtf8(CefString(c.utf16)), c.utf8) << c.utf8;
    EXPECT_EQ(ToUtf8(wide), c.utf8) << c.utf8;
  }
}

TEST(CommonCefStringsTest, InvalidInputBecomesTheReplacementCharacterAndTheRestSurvives) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xff", u"\uFFFD"},         {"a\xffz", u"a\uFFFDz"},
      {"a\xc3", u"a\uFFFD"},        // cut after the lead byte
      {"\x80x", u"\uFFFDx"},        // a stray continuation byte
      {"\xed\xa0\x80", u"\uFFFD"},  // a surrogate written in UTF-8
  };
  for (const Case& c : cases) {
    const std::u16string got = FromUtf8(c.utf8).ToString16();
    // An invalid sequence may become one replacement or one per byte; either way the valid
    // characters around it stay in place and nothing invalid passes through.
    std::u16string collapsed;
    for (char16_t ch : got) {
      if (ch == u'\uFFFD' && !collapsed.empty() && collapsed.back() == u'\uFFFD') continue;
      collapsed.push_back(ch);
    }
    EXPECT_EQ(collapsed, c.utf16) << "input of " << c.utf8.size() << " bytes";
  }
  const std::u16string lone(1, char16_t{0xD800});
  EXPECT_EQ(ToUtf8(CefString(lone + u"x")), "\xef\xbf\xbdx");
}

}  // namespace
