// The page bridge: its JSON between page and runtime, and the frame paths
// pages send.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pagebridge/BridgeJson.h"
#include "pagebridge/FramePath.h"
#include "runtime/String.h"
#include "support/TestEnvironment.h"

namespace {

namespace json = quorel::runtime::pagebridge::json;
using quorel::runtime::pagebridge::kMaxFrameDepth;
using quorel::runtime::pagebridge::ParseFramePath;

std::optional<std::u16string> StringOf(const std::string& text) {
  const std::optional<json::Value> value = json::Parse(text);
  if (!value || !value->IsString()) return std::nullopt;
  return value->string;
}

TEST(PageBridgeJson, StringsKeepEveryUnitTheirEscapesName) {
  struct Case {
    const char* json;
    std::u16string units;
  };
  const Case cases[] = {
      {R"("a\u0000b")", std::u16string(u"a\0b", 3)},
      {R"("\u0000")", std::u16string(1, u'\0')},
      {R"("x\ud800y")", u"x\xD800y"},
      {R"("x\udc00y")", u"x\xDC00y"},
      {R"("x\udc00\ud800y")", u"x\xDC00\xD800y"},
      {R"("\ud83d\ude00")", u"\U0001F600"},
      {R"("\ud800")", u"\xD800"},
      {R"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
      {"\"\xD0\xB7\xE2\x9C\x93\xF0\x9F\x98\x80\"", u"з✓\U0001F600"},
      // Raw bytes that are no UTF-8 become U+FFFD, as everywhere in the runtime.
      {"\"a\xFF"
       "b\"",
       u"a\xFFFD"
       "b"},
      {R"("")", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringOf(c.json), std::optional<std::u16string>(c.units)) << c.json;
  }
}

TEST(PageBridgeJson, EveryUnitSurvivesTheWayOutAndBack) {
  std::u16string all;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) all.push_back(static_cast<char16_t>(unit));
  // Lone surrogates of both kinds and a reversed pair, next to each other.
  all +=
      u"\xD800"
      "a\xDC00"
      "b\xDC00\xD800";
  std::string text;
  json::AppendString(text, all);
  EXPECT_EQ(StringOf(text), std::optional<std::u16string>(all));
  // What goes to the page is valid UTF-8 (a page decodes it as such); the
  // units UTF-8 cannot hold travel as escapes.
  cef_string_utf16_t decoded = {};
  EXPECT_EQ(cef_string_utf8_to_utf16(text.data(), text.size(), &decoded), 1);
  cef_string_utf16_clear(&decoded);
  EXPECT_NE(text.find(R"(\u0000)"), std::string::npos);
  EXPECT_NE(text.find(R"(\ud800a\udc00b\udc00\ud800)"), std::string::npos);
}

TEST(PageBridgeJson, MessagesAndTheirMembers) {
  const std::optional<json::Value> value = json::Parse(
      R"( {"token":"t1","path":"0/2","line":12.9,"args":[1,-2.5e3,true,false,null,{"k":[]}],)"
      R"("token":"t2"} )");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->StringOf(u"token"), "t2");  // the last of equal keys, as JSON.parse keeps
  EXPECT_EQ(value->StringOf(u"path"), "0/2");
  EXPECT_EQ(value->IntOf(u"line"), 12);
  EXPECT_EQ(value->StringOf(u"missing"), "");
  const json::Value* args = value->Get(u"args");
  ASSERT_TRUE(args && args->IsArray());
  ASSERT_EQ(args->items.size(), 6u);
  EXPECT_EQ(args->items[1].number, -2500);
  EXPECT_TRUE(args->items[2].boolean);
  EXPECT_EQ(args->items[4].kind, json::Value::Kind::Null);
  EXPECT_TRUE(args->items[5].Get(u"k")->IsArray());
}

TEST(PageBridgeJson, RefusesWhatIsNoJsonOrNestsTooDeep) {
  const std::string nested = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::Parse(nested));
  const std::string tooDeep =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  EXPECT_FALSE(json::Parse(tooDeep));
  // Far deeper than any stack would take, refused without recursing that deep.
  EXPECT_FALSE(json::Parse(std::string(1000000, '[')));
  for (const char* bad :
       {"", "{", "{\"a\":}", "[1,]", "\"a\nb\"", R"("\x")", R"("\u12")", R"("\u12g4")", "01", "1.",
        "-", "1e", "tru", "{} {}", "{'a':1}", "\"unterminated", "{\"a\" 1}", "[1 2]", "nul"}) {
    EXPECT_FALSE(json::Parse(bad)) << bad;
  }
}

TEST(PageBridgeJson, NumbersAreWrittenAlikeUnderEveryLocale) {
  // A comma-decimal locale, made by the test so it needs nothing installed;
  // gtk_init takes LC_NUMERIC from the environment the same way.
  quorel::testsupport::TempDir dir;
  const std::string locale = (dir.path() / "de_DE.UTF-8").string();
  const std::string make = "localedef -i de_DE -f UTF-8 '" + locale + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
  quorel::testsupport::ScopedEnv path("LOCPATH", dir.path().c_str());
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.17g", 0.5);
  EXPECT_STREQ(shown, "0,5");  // the locale really is a comma locale

  struct Case {
    double number;
    const char* json;
  };
  const Case cases[] = {{0.5, "0.5"},
                        {-1234.25, "-1234.25"},
                        {1e21, "1e+21"},
                        {0.1, "0.1"},
                        {3, "3"},
                        {std::numeric_limits<double>::infinity(), "null"},
                        {std::numeric_limits<double>::quiet_NaN(), "null"},
                        {-1e-7, "-1e-07"}};
  for (const Case& c : cases) {
    std::string out;
    json::AppendNumber(out, c.number);
    EXPECT_EQ(out, c.json);
    if (out != "null") {
      const std::optional<json::Value> back = json::Parse(out);
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(back->number, c.number) << out;
    }
  }
  std::string integer;
  json::AppendInteger(integer, -1234567890123);
  EXPECT_EQ(integer, "-1234567890123");
  // Parsing does not follow the locale either.
  EXPECT_EQ(json::Parse("2.75")->number, 2.75);
  std::setlocale(LC_ALL, "C");
}

TEST(PageBridgeFramePath, IndexesTopDownOrRefused) {
  using Indexes = std::vector<unsigned>;
  EXPECT_EQ(ParseFramePath(""), Indexes{});
  EXPECT_EQ(ParseFramePath("0"), Indexes{0});
  EXPECT_EQ(ParseFramePath("0/12/3"), (Indexes{0, 12, 3}));
  EXPECT_EQ(ParseFramePath("99999"), Indexes{99999});

  std::string deepest = "0";
  for (size_t i = 1; i < kMaxFrameDepth; ++i) deepest += "/1";
  EXPECT_EQ(ParseFramePath(deepest).value_or(Indexes{}).size(), kMaxFrameDepth);
  EXPECT_FALSE(ParseFramePath(deepest + "/1"));

  std::string huge = "0";
  for (int i = 1; i < 40000; ++i) huge += "/0";
  EXPECT_FALSE(ParseFramePath(huge));

  for (const char* bad : {"/", "/0", "0/", "0//1", "a", "0/x", "-1", "+1", "01", "0/ 1", "100000",
                          "4294967296", "0\\1"}) {
    EXPECT_FALSE(ParseFramePath(bad)) << bad;
  }
}

}  // namespace
