/*
 * Converts text between bytes and wide strings through MultiByteToWideChar and
 * WideCharToMultiByte, where one wchar_t holds a whole code point. ToWide and ToBytes make the
 * usual pair of calls, a size query and then a fill, and the round-trip and locale tests go
 * through them. Tests of lengths, buffers and arguments call the two functions directly, as they
 * need control of the capacity and of the untouched memory behind the result. The last error is
 * thread state that outlives a call, so most checks of it set it to 0 first. The CP_ACP tests also
 * depend on the process locale, which their fixture saves and puts back.
 */
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// The two-call pattern system code uses: size, then fill.
std::optional<std::wstring> ToWide(UINT code_page, const std::string& bytes, DWORD flags = 0) {
  // A null buffer with capacity 0 asks for the count of wide units and writes nothing.
  const int size = MultiByteToWideChar(code_page, flags, bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, 0);
  // Zero means failure, and a zero length is itself refused, so empty input also ends as nullopt
  // and never as an empty string.
  if (size == 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  const int written = MultiByteToWideChar(code_page, flags, bytes.data(),
                                          static_cast<int>(bytes.size()), wide.data(), size);
  // The fill must write exactly what the query counted; a disagreement between the two calls shows
  // up as nullopt.
  if (written != size) return std::nullopt;
  return wide;
}

// Both optional pointers go to both calls, so the flag the caller reads is the one left by the
// fill. With CP_UTF8 they must stay null, since either one makes the call fail.
std::optional<std::string> ToBytes(UINT code_page, const std::wstring& wide, DWORD flags = 0,
                                   LPCCH default_char = nullptr, BOOL* used_default = nullptr) {
  const int size = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, default_char, used_default);
  if (size == 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  const int written =
      WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()),
                          bytes.data(), size, default_char, used_default);
  if (written != size) return std::nullopt;
  return bytes;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::wstring wide;
};

class Win32Utf8RoundTrip : public testing::TestWithParam<Utf8Case> {};

// Each row is checked in both directions, so its bytes must be the one well-formed encoding of its
// wide text.
TEST_P(Win32Utf8RoundTrip, ConvertsBothWays) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide);
  EXPECT_EQ(ToBytes(CP_UTF8, c.wide), c.bytes);
}

// The "Limits" row takes the edges of the encoded lengths: U+007F in 1 byte, U+0080 and U+07FF in
// 2, U+FFFF in 3 and U+10FFFF in 4, so 12 bytes stand against 5 wide units. "EmbeddedNul" gives
// its length of 3, as a plain literal would end at the null.
INSTANTIATE_TEST_SUITE_P(
    Text, Win32Utf8RoundTrip,
    testing::Values(Utf8Case{"Ascii", "client://myapp/index.html", L"client://myapp/index.html"},
                    Utf8Case{"TwoByte", "caf\xC3\xA9", L"caf\u00E9"},
                    Utf8Case{"ThreeByte", "\xE2\x82\xAC 5", L"\u20AC 5"},
                    Utf8Case{"FourByte", "a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
                    Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                    Utf8Case{"Limits", "\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                             L"\u007F\u0080\u07FF\uFFFF\U0010FFFF"}),
    [](const testing::TestParamInfo<Utf8Case>& param_info) { return param_info.param.name; });

// Ill-formed UTF-8 is checked in the table shared by every conversion path
// (RuntimeTextConversionTest.cpp).

// As the runtime's UTF-16 conversion writes an unpaired surrogate.
TEST(Win32CodePage, WideInputWithoutUtf8FormBecomesReplacementCharacter) {
  // Three units have no UTF-8 form: a lone surrogate, the value just past U+10FFFF, and -1. Each
  // becomes the three bytes EF BF BD, so 5 units give 1 + 3 + 1 + 3 + 3 = 11 bytes.
  const std::wstring wide = {L'a', static_cast<wchar_t>(0xD800), L'b',
                             static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)};
  EXPECT_EQ(ToBytes(CP_UTF8, wide),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  SetLastError(0);
  // With WC_ERR_INVALID_CHARS the same input fails instead of being replaced, already in the size
  // query.
  EXPECT_EQ(ToBytes(CP_UTF8, wide, WC_ERR_INVALID_CHARS), std::nullopt);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(Win32CodePage, SizeQueryWritesNothingAndCountsUnits) {
  wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
  // Capacity 0 makes this a size query even though the buffer is not null. The bytes E2 82 AC and
  // C3 A9 are two characters, hence 2, and the first unit must keep its 'x'.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82\xAC\xC3\xA9", 5, wide, 0), 2);
  EXPECT_EQ(wide[0], L'x');
  char bytes[4] = {'x', 'x', 'x', 'x'};
  // The euro sign takes 3 bytes and the accented letter 2, hence 5.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC\u00E9", 2, bytes, 0, nullptr, nullptr), 5);
  EXPECT_EQ(bytes[0], 'x');
}

TEST(Win32CodePage, MinusOneLengthConvertsAndCountsTheTerminator) {
  wchar_t wide[8];
  std::fill(std::begin(wide), std::end(wide), L'x');
  // Length -1 means the input ends at its null, which is converted and counted too: five letters
  // and the terminator make 6 units.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9llo", -1, wide, 8), 6);
  EXPECT_EQ(std::wstring(wide), L"h\u00E9llo");
  // The unit right behind the terminator keeps its filler, so nothing was written past the
  // answered count.
  EXPECT_EQ(wide[6], L'x');

  char bytes[8];
  std::fill(std::begin(bytes), std::end(bytes), 'x');
  // The accented letter takes two bytes here, so the count is 1 + 2 + 3 + 1 = 7.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"h\u00E9llo", -1, bytes, 8, nullptr, nullptr), 7);
  EXPECT_EQ(std::string(bytes), "h\xC3\xA9llo");
  EXPECT_EQ(bytes[7], 'x');
}

TEST(Win32CodePage, ExplicitLengthDoesNotAddATerminator) {
  wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 4), 3);
  // The answer 3 covers the letters alone; a caller that needs a terminated string has to write
  // the null itself.
  EXPECT_EQ(wide[3], L'x');
}

TEST(Win32CodePage, TooSmallBufferFailsWithInsufficientBuffer) {
  wchar_t wide[2];
  SetLastError(0);
  // With the terminator "abc" needs 4 units, and only 2 are there.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A multi-byte character that does not fit whole fails too.
  char bytes[4];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u20AC", 2, bytes, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The same text needs 1 + 3 = 4 bytes, so a buffer of exactly that size is enough where 3 was
  // not.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u20AC", 2, bytes, 4, nullptr, nullptr), 4);
}

TEST(Win32CodePage, RejectsInvalidArguments) {
  wchar_t wide[4];
  char bytes[4];
  BOOL used = FALSE;
  struct Call {
    const char* name;
    int result;
  };
  // The calls run while this array is being filled; the loop below only compares their results,
  // and the name tells which one failed.
  const Call calls[] = {
      {"null input", MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4)},
      {"zero length", MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4)},
      {"length below -1", MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 4)},
      {"negative buffer", MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, -1)},
      {"null buffer", MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4)},
      {"unknown code page", MultiByteToWideChar(12345, 0, "abc", 3, wide, 4)},
      {"wide null input", WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, bytes, 4, nullptr, nullptr)},
      {"wide zero length", WideCharToMultiByte(CP_UTF8, 0, L"abc", 0, bytes, 4, nullptr, nullptr)},
      {"wide null buffer",
       WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, nullptr, 4, nullptr, nullptr)},
      {"UTF-8 default char", WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, bytes, 4, "?", nullptr)},
      {"UTF-8 used flag", WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, bytes, 4, nullptr, &used)},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(call.result, 0) << call.name;
  }
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The arguments are otherwise valid, so the error can only concern the flag, which CP_UTF8 does
  // not accept.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// CP_ACP follows the C locale's code set, so each test sets one and restores
// the previous afterwards.
class Win32AnsiCodePage : public testing::Test {
 protected:
  // Passing null only asks for the current locale. The answer is copied into a string because a
  // later setlocale may overwrite the storage it points to.
  void SetUp() override { saved_ = setlocale(LC_ALL, nullptr); }
  void TearDown() override {
    setlocale(LC_ALL, saved_.c_str());
    // The path stays empty unless UseBuiltLocale ran, so the other tests remove nothing.
    if (!locale_dir_.empty()) std::filesystem::remove_all(locale_dir_);
  }

  // Builds a locale with the given charmap in a private folder (LOCPATH).
  bool UseBuiltLocale(const std::string& charmap) {
    // The process id in the folder name keeps test processes that run at the same time apart.
    locale_dir_ = std::filesystem::temp_directory_path() /
                  ("quorel-win32-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(locale_dir_);
    const std::string name = "en_US." + charmap;
    const std::string command = "localedef -i en_US -f " + charmap + " '" +
                                (locale_dir_ / name).string() + "' >/dev/null 2>&1";
    // Any nonzero exit of localedef counts as failure, and the caller then skips its test. The
    // folder is already recorded, so TearDown still removes it.
    if (std::system(command.c_str()) != 0) return false;
    // The variable has to be set before setlocale, which looks up the locale's files through it,
    // and it is taken away once the locale is loaded.
    setenv("LOCPATH", locale_dir_.c_str(), 1);
    const bool ok = setlocale(LC_ALL, name.c_str()) != nullptr;
    unsetenv("LOCPATH");
    return ok;
  }

  std::string saved_;
  std::filesystem::path locale_dir_;
};

TEST_F(Win32AnsiCodePage, AsciiLocaleReadsUpperHalfAsLatin1) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  // Each byte becomes the code point of the same value, so 0x80 gives U+0080 and 0xFF gives
  // U+00FF.
  EXPECT_EQ(ToWide(CP_ACP, "caf\xE9 \x80\xFF"), L"caf\u00E9 \u0080\u00FF");
  EXPECT_EQ(ToBytes(CP_ACP, L"caf\u00E9"), "caf\xE9");

  BOOL used = FALSE;
  // U+20AC lies above 0xFF and has no byte here, so the default '?' takes its place and the flag
  // is raised; the next call names its own character instead.
  EXPECT_EQ(ToBytes(CP_ACP, L"5\u20AC", 0, nullptr, &used), "5?");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(CP_ACP, L"5\u20AC", 0, "*", &used), "5*");
  EXPECT_EQ(ToBytes(CP_ACP, L"ok", 0, nullptr, &used), "ok");
  // The flag was true before the last call, so this shows that a lossless conversion clears it.
  EXPECT_FALSE(used);
}

TEST_F(Win32AnsiCodePage, Utf8LocaleConvertsAsUtf8) {
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(ToWide(CP_ACP, "\xE2\x82\xAC"), L"\u20AC");
  EXPECT_EQ(ToBytes(CP_ACP, L"\u20AC"), "\xE2\x82\xAC");
}

// ISO-8859-15 differs from Latin-1 at 0xA4 (the euro sign), which shows the
// locale's code set is used rather than a Latin-1 fallback.
TEST_F(Win32AnsiCodePage, OtherCodeSetsConvertThroughTheLocale) {
  if (!UseBuiltLocale("ISO-8859-15")) GTEST_SKIP() << "localedef could not build the locale";
  // Confirms that the built locale is in force before the conversions are judged by it.
  ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-15");
  EXPECT_EQ(ToWide(CP_ACP, "5\xA4 caf\xE9"), L"5\u20AC caf\u00E9");
  EXPECT_EQ(ToBytes(CP_ACP, L"5\u20AC caf\u00E9"), "5\xA4 caf\xE9");

  BOOL used = FALSE;
  // U+0100 is missing from this code set, so the default character also works on the path through
  // the locale.
  EXPECT_EQ(ToBytes(CP_ACP, L"a\u0100b", 0, nullptr, &used), "a?b");
  EXPECT_TRUE(used);
  char small[2];
  // Three bytes are needed and two are there: the call fails as a whole instead of answering a
  // shortened count.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", 3, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
