// The system's text helpers read and write ill-formed text as the platform
// layers do: the same table as the runtime's conversions.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "common/CefStrings.h"
#include "common/CodePage.h"
#include "support/Utf8Cases.h"

namespace {

using quorel::testsupport::Utf16EncodeCases;
using quorel::testsupport::Utf8DecodeCases;
using quorel::testsupport::WideKeepingLoneSurrogates;

class CommonTextConversion : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the locale's only on the Linux stand-in; "
                    "Windows keeps its own (1252 here, checked through the whole program)";
#endif
    saved_ = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
  }
  void TearDown() override {
    setlocale(LC_ALL, saved_.c_str());
  }

  std::string saved_;
};

TEST_F(CommonTextConversion, DecodesIllFormedUtf8AsTheRuntimeDoes) {
  for (const auto& c : Utf8DecodeCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromUtf8(c.bytes).ToString16(), c.units) << "FromUtf8";
    // AnsiToWide stops at the first zero, as its Windows counterpart does.
    const std::u16string until_zero = c.units.substr(0, c.units.find(u'\0'));
    EXPECT_EQ(CefString(AnsiToWide(c.bytes)).ToString16(), until_zero) << "AnsiToWide";
  }
}

TEST_F(CommonTextConversion, EncodesUnpairedSurrogatesAsTheRuntimeDoes) {
  for (const auto& c : Utf16EncodeCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(CefString(c.units)), c.bytes) << "ToUtf8";
    EXPECT_EQ(WideToAnsi(WideKeepingLoneSurrogates(c.units)), c.bytes) << "WideToAnsi";
  }
}

}  // namespace
