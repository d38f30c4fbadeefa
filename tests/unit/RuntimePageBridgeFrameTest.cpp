// The page bridge's compact frames: calls and polls as the bridge script
// sends them, strings that keep every UTF-16 unit, and what the bridge
// answers to frames that reach no document.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RecordedReply.h"
#include "pagebridge/BridgeFrame.h"
#include "pagebridge/PageBridge.h"
#include "runtime/String.h"

namespace {

namespace pagebridge = quorel::runtime::pagebridge;
namespace frame = quorel::runtime::pagebridge::frame;
using Kind = frame::Field::Kind;

// Must equal the length of kKey. The parser is given this size and cuts the key off by length
// alone, because no separator stands between key and token in a frame.
constexpr std::size_t kKeySize = 4;
constexpr std::string_view kKey = "k3y0";

// A frame as the bridge script seals it: mark, key, token, blank, the page script's text.
std::string Sealed(std::string_view body, std::string_view key = kKey) {
  // Only the blank after the token marks where it ends, so a token cannot hold one. With the
  // default key, a body of "fp" gives the mark followed by "k3y0tok.1 fp".
  return std::string(1, frame::kMessageMark) + std::string(key) + "tok.1 " + std::string(body);
}

std::string Field(std::u16string_view text) {
  std::string out;
  frame::AppendString(out, text);
  return out;
}

TEST(PageBridgeFrame, CallsReadAsThePageScriptWroteThem) {
  // What one parsed member should hold. All four payload fields are compared whatever the kind, so
  // the defaults also demand that a member leaves the fields of other kinds untouched.
  struct Member {
    std::size_t index;
    Kind kind;
    std::u16string string = u"";
    double number = 0;
    bool boolean = false;
    int64_t handle = 0;
  };
  struct Case {
    const char* what;
    std::string body;
    int64_t expect;
    std::size_t function;
    std::vector<Member> members;
  };
  // The first body reads as expect 7, function 0, then member 0 as a string of 20 units, member 2
  // as function handle 3 and member 1 as false. Members come in any index order and nothing
  // separates them: a string ends by its count, a bool after one digit, a number or handle at its
  // semicolon. In the second body the count of 5 (1 + 2 + 1 + 1 units) is what keeps "xy" apart
  // from the index 11 that follows.
  const Case cases[] = {
      {"a query",
       "fc7;0;0s20:StorageGet bench-key2f3;1b0",
       7,
       0,
       {{0, Kind::String, u"StorageGet bench-key"},
        {2, Kind::Function, u"", 0, false, 3},
        {1, Kind::Bool, u"", 0, false}}},
      {"counts in UTF-16 units: a pair is two",
       "fc1;12;0s5:\xc3\xa9\xf0\x9f\x98\x80xy11b1",
       1,
       12,
       {{0, Kind::String, u"\u00e9\U0001F600xy"}, {11, Kind::Bool, u"", 0, true}}},
      {"an empty string, null and a number",
       "fc2147483647;3;0s0:1z2n-1.5e+21;",
       2147483647,
       3,
       {{0, Kind::String}, {1, Kind::Null}, {2, Kind::Number, u"", -1.5e21}}},
      {"JSON fields keep U+0000 and lone surrogates",
       "fc1;0;0j15:\"\\u0000\\ud800x\"",
       1,
       0,
       {{0, Kind::String, std::u16string(u"\0\xd800x", 3)}}},
      {"no members", "fc5;2;", 5, 2, {}},
  };
  for (const Case& c : cases) {
    const std::string text = Sealed(c.body);  // the token is a view of it
    const std::optional<frame::Message> message = frame::ParseMessage(text, kKeySize);
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->kind, frame::Message::Kind::Call) << c.what;
    EXPECT_EQ(message->token, "tok.1") << c.what;
    EXPECT_EQ(message->expect, c.expect) << c.what;
    EXPECT_EQ(message->function, c.function) << c.what;
    // Stops the test on a differing count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(message->members.size(), c.members.size()) << c.what;
    for (size_t i = 0; i < c.members.size(); ++i) {
      const frame::Member& got = message->members[i];
      const Member& want = c.members[i];
      EXPECT_EQ(got.index, want.index) << c.what << " member " << i;
      EXPECT_EQ(got.value.kind, want.kind) << c.what << " member " << i;
      EXPECT_EQ(got.value.string, want.string) << c.what << " member " << i;
      EXPECT_EQ(got.value.number, want.number) << c.what << " member " << i;
      EXPECT_EQ(got.value.boolean, want.boolean) << c.what << " member " << i;
      EXPECT_EQ(got.value.handle, want.handle) << c.what << " member " << i;
    }
  }
  // The sealed text is a temporary that is gone after this statement, so the token, a view into
  // it, must not be read from poll. The kind is held by value.
  const std::optional<frame::Message> poll = frame::ParseMessage(Sealed("fp"), kKeySize);
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->kind, frame::Message::Kind::Poll);
  EXPECT_EQ(frame::KeyOf(Sealed("fp"), kKeySize), kKey);
}

TEST(PageBridgeFrame, MalformedFramesAreRefused) {
  // Each text breaks one part of the grammar: a missing count or semicolon, an index without a
  // value, a string count past the end or one that would split a surrogate pair, a number or index
  // too large for its type, JSON that is valid but no string. The last three bypass Sealed to
  // leave out the blank, the token, or part of the key.
  const std::string cases[] = {
      Sealed(""),
      Sealed("fx"),
      Sealed("fp1"),
      Sealed("c1;0;"),
      Sealed("fc;0;"),
      Sealed("fc1;"),
      Sealed("fc10;"),
      Sealed("fc1;;"),
      Sealed("fc1;0;s1:f"),
      Sealed("fc1;0;0"),
      Sealed("fc1;0;0s2:f"),
      Sealed("fc1;0;0s1:\xf0\x9f\x98\x80"),
      Sealed("fc1;0;0x1:f"),
      Sealed("fc1;0;0b2"),
      Sealed("fc1;0;0n;"),
      Sealed("fc1;0;0nx;"),
      Sealed("fc1;0;0n1e999;"),
      Sealed("fc1;0;0f;"),
      Sealed("fc1;0;0f3"),
      Sealed("fc1;0;0q"),
      Sealed("fc1;0;0j1:1"),
      Sealed("fc1;0;0j3:\"f"),
      Sealed("fc1;0;-1b1"),
      Sealed("fc1;99999999999999999999999;"),
      "F" + std::string(kKey) + "tok.1",
      "F" + std::string(kKey) + " fp",
      "Fk3",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(frame::ParseMessage(text, kKeySize)) << text;
  }
}

TEST(PageBridgeFrame, StringFieldsCarryEveryUnit) {
  struct Case {
    const char* what;
    std::u16string text;
    // The expected first character of the field: 's' for text carried as plain UTF-8, 'j' for a
    // JSON string. Lone surrogates need the latter because UTF-8 has no form for them, and U+0000
    // takes it too.
    char kind;
  };
  std::u16string everyUnit;
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  // In ascending order U+DBFF meets U+DC00, so this text holds one proper pair amid lone
  // surrogates.
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) everyUnit.push_back(static_cast<char16_t>(unit));
  std::u16string pairsAndPlain;
  for (unsigned unit = 1; unit < 0xD800; unit += 7)
    pairsAndPlain.push_back(static_cast<char16_t>(unit));
  for (unsigned unit = 0xE000; unit <= 0xFFFF; unit += 5) {
    pairsAndPlain.push_back(static_cast<char16_t>(unit));
  }
  // Each high surrogate is followed at once by a low one, for example 0xD81F by 0xDC1F, so none
  // stands alone and the text stays in the 's' form.
  for (unsigned high = 0xD800; high <= 0xDBFF; high += 31) {
    pairsAndPlain.push_back(static_cast<char16_t>(high));
    pairsAndPlain.push_back(static_cast<char16_t>(0xDC00 + (high & 0x3FF)));
  }
  const Case cases[] = {
      {"empty", u"", 's'},
      {"plain", u"StorageGet slot1", 's'},
      {"quotes, backslashes, controls", u"\"\\\n\t\x1f", 's'},
      {"every unit but U+0000, pairs whole", pairsAndPlain, 's'},
      {"U+0000", std::u16string(u"a\0b", 3), 'j'},
      {"a lone high surrogate", u"a\xd800", 'j'},
      {"a lone low surrogate", u"\xdc00z", 'j'},
      {"a pair the wrong way round", u"\xdc00\xd800", 'j'},
      {"every unit", everyUnit, 'j'},
  };
  for (const Case& c : cases) {
    const std::string field = Field(c.text);
    ASSERT_FALSE(field.empty()) << c.what;
    EXPECT_EQ(field[0], c.kind) << c.what;
    const std::optional<frame::Message> message =
        frame::ParseMessage(Sealed("fc1;0;0" + field), kKeySize);
    // The last 0 of the prefix was the member's index, so the field under test became the value of
    // member 0. A wrong count in the field would make the parse fail or leave text over.
    ASSERT_TRUE(message) << c.what;
    ASSERT_EQ(message->members.size(), 1u) << c.what;
    EXPECT_EQ(message->members[0].value.string, c.text) << c.what;
  }
}

TEST(PageBridgeFrame, UnitsAndBytesOfUtf8) {
  struct Case {
    std::string utf8;
    std::size_t units;
    std::size_t bytes;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  // A count has no byte length when it runs past the end, falls inside a pair or meets ill-formed
  // UTF-8. In the split literal, 12 units are 7 digits, one two-byte character and 4 more digits:
  // 7 + 2 + 4 = 13 bytes. The literal is split because a hex escape would swallow the digits after
  // it.
  const Case cases[] = {
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 4, kNone},
      {"a\xc3\xa9z", 2, 3},
      {"\xe2\x82\xac", 1, 3},
      {"\xf0\x9f\x98\x80", 2, 4},
      {"\xf0\x9f\x98\x80", 1, kNone},
      {"0123456789abcdef0123", 17, 17},
      {"0123456\xc3\xa9"
       "89abcdef",
       12, 13},
      {"\x80", 1, kNone},
      {"\xe2\x82", 1, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::BytesOfUnits(c.utf8, c.units), c.bytes) << c.utf8 << " " << c.units;
  }
  // One unit each for the first three characters and two for the last, from ten bytes.
  EXPECT_EQ(frame::UnitsOf("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 5u);
}

using FakeReply = quorel::runtime::testing::RecordedReply;

TEST(PageBridgeFrame, FramesThatReachNoDocumentAreAnsweredAtOnce) {
  // The key lives outside this test, so one is made only if there is none yet. It has to exist
  // before the cases are built, as they are sealed with it.
  if (pagebridge::Key().empty()) pagebridge::BridgeScriptWithNewKey();
  const std::string key = pagebridge::Key();
  const std::string notOurs =
      "{\"exception\":\"The bridge request did not come from the runtime's page script\"}";
  struct Case {
    const char* what;
    std::string text;
    std::string answer;
  };
  // The key is judged before the grammar: "Ffp" is also too short to parse, yet it gets the answer
  // for a foreign request. The other key has the right length, so its content alone decides.
  const Case cases[] = {
      {"without a key", "Ffp", notOurs},
      {"with another key", Sealed("fp", std::string(key.size(), '0')), notOurs},
      {"malformed", Sealed("fq", key),
       "{\"exception\":\"The bridge message is a malformed frame\"}"},
      {"a poll of an unknown document", Sealed("fp", key), "{\"gone\":true}"},
      {"a call of an unknown document", Sealed("fc1;0;", key), "{\"gone\":true}"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers;
    pagebridge::HandleMessage(c.text, std::make_unique<FakeReply>(answers));
    // The answers are read straight after the call, with no waiting, so the reply must be given
    // before HandleMessage returns, and exactly once.
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(answers[0], c.answer) << c.what;
  }
}

}  // namespace
