// Every conversion of the platform layers decodes ill-formed UTF-8 and encodes
// unpaired surrogates alike: the runtime's strings and the Win32 code pages.
#include <gtest/gtest.h>
#include <locale.h>
#include <windows.h>

#include <optional>
#include <string>

#include "runtime/String.h"
#include "support/Utf8Cases.h"

namespace {

using quorel::testsupport::Utf16EncodeCases;
using quorel::testsupport::Utf8DecodeCases;
using quorel::testsupport::WideKeepingLoneSurrogates;

// CP_ACP follows the C locale's code set; this reads it as UTF-8.
class Utf8Locale {
 public:
  // The current locale's name is copied into a string before the switch, because a later setlocale
  // call may overwrite the text its pointer refers to. A null answer to the second call means the
  // locale does not exist and leaves ok() false.
  Utf8Locale() : saved_(setlocale(LC_ALL, nullptr)) { ok_ = setlocale(LC_ALL, "C.UTF-8"); }
  ~Utf8Locale() { setlocale(LC_ALL, saved_.c_str()); }
  // A copy would restore the saved locale a second time, possibly while another object still needs
  // UTF-8.
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Converts in the two usual Win32 calls: one with no buffer to learn the size, one to fill it. The
// bytes C3 A9 under CP_UTF8 need size 1 and give U+00E9. An answer of 0 is failure and becomes
// nullopt, which also covers empty input, as Win32 refuses a length of 0.
std::optional<std::u16string> MultiByteToUtf16(UINT code_page, const std::string& bytes,
                                               DWORD flags) {
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(code_page, flags, bytes.data(), length, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  // The fill must report the size announced before, so two calls that disagree count as a failure.
  if (MultiByteToWideChar(code_page, flags, bytes.data(), length, wide.data(), size) != size) {
    return std::nullopt;
  }
  return quorel::runtime::WideToUtf16(wide);
}

// The same two calls in the other direction. The explicit length keeps embedded zeros and adds no
// terminator to the result. The last two arguments stay null because CP_UTF8 accepts no default
// character.
std::optional<std::string> WideToBytes(UINT code_page, const std::wstring& wide, DWORD flags) {
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), length, bytes.data(), size, nullptr,
                          nullptr) != size) {
    return std::nullopt;
  }
  return bytes;
}

TEST(RuntimeTextConversion, EveryUtf8DecoderReplacesEachMaximalInvalidPart) {
#ifdef _WIN32
  GTEST_SKIP() << "the ANSI code page is the locale's only on the Linux stand-in; "
                  "Windows keeps its own (1252 here, checked through the whole program)";
#endif
  // Must live through the whole loop, since the CP_ACP checks depend on it; its destructor
  // restores the locale even when an assertion leaves the test early.
  const Utf8Locale locale;
  ASSERT_TRUE(locale.ok()) << "no C.UTF-8 locale";
  for (const auto& c : Utf8DecodeCases()) {
    SCOPED_TRACE(c.name);
    cef_string_utf16_t out{};
    const int valid = cef_string_utf8_to_utf16(c.bytes.data(), c.bytes.size(), &out);
    EXPECT_EQ(std::u16string(out.str, out.length), c.units) << "cef_string_utf8_to_utf16";
    EXPECT_EQ(valid, c.valid ? 1 : 0) << "cef_string_utf8_to_utf16";
    // The converted text belongs to the caller, so it is released in each round, after its last
    // use.
    cef_string_utf16_clear(&out);
    EXPECT_EQ(quorel::runtime::Utf8ToUtf16(c.bytes), c.units) << "Utf8ToUtf16";
    EXPECT_EQ(CefString(c.bytes).ToString16(), c.units) << "CefString";
    EXPECT_EQ(MultiByteToUtf16(CP_UTF8, c.bytes, 0), c.units) << "MultiByteToWideChar CP_UTF8";
    EXPECT_EQ(MultiByteToUtf16(CP_ACP, c.bytes, 0), c.units) << "MultiByteToWideChar CP_ACP";
    // Clears the error left by earlier calls, so the code checked below can come only from the
    // strict conversion.
    SetLastError(0);
    // With this flag ill-formed input fails instead of being replaced, so a result exists exactly
    // for the valid cases.
    EXPECT_EQ(MultiByteToUtf16(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS).has_value(), c.valid)
        << "MultiByteToWideChar MB_ERR_INVALID_CHARS";
    if (!c.valid) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
}

TEST(RuntimeTextConversion, EveryUtf8EncoderWritesUnpairedSurrogatesAsReplacement) {
#ifdef _WIN32
  GTEST_SKIP() << "the ANSI code page is the locale's only on the Linux stand-in; "
                  "Windows keeps its own (1252 here, checked through the whole program)";
#endif
  const Utf8Locale locale;
  ASSERT_TRUE(locale.ok()) << "no C.UTF-8 locale";
  for (const auto& c : Utf16EncodeCases()) {
    SCOPED_TRACE(c.name);
    cef_string_utf8_t out{};
    const int valid = cef_string_utf16_to_utf8(c.units.data(), c.units.size(), &out);
    EXPECT_EQ(std::string(out.str, out.length), c.bytes) << "cef_string_utf16_to_utf8";
    EXPECT_EQ(valid, c.valid ? 1 : 0) << "cef_string_utf16_to_utf8";
    cef_string_utf8_clear(&out);
    EXPECT_EQ(quorel::runtime::Utf16ToUtf8(c.units), c.bytes) << "Utf16ToUtf8";
    EXPECT_EQ(CefString(c.units).ToString(), c.bytes) << "CefString";
    // Lone surrogates have to reach the Win32 calls unpaired: replaced earlier, they would leave
    // the strict call below nothing to refuse.
    const std::wstring wide = WideKeepingLoneSurrogates(c.units);
    EXPECT_EQ(WideToBytes(CP_UTF8, wide, 0), c.bytes) << "WideCharToMultiByte CP_UTF8";
    EXPECT_EQ(WideToBytes(CP_ACP, wide, 0), c.bytes) << "WideCharToMultiByte CP_ACP";
    // The same text that converts with replacements under flags 0 must fail here if it holds an
    // unpaired surrogate.
    EXPECT_EQ(WideToBytes(CP_UTF8, wide, WC_ERR_INVALID_CHARS).has_value(), c.valid)
        << "WideCharToMultiByte WC_ERR_INVALID_CHARS";
  }
}

}  // namespace
