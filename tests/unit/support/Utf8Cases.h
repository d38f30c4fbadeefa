// The one table of ill-formed (and boundary) UTF-8 and UTF-16 that every
// conversion path in the tree is checked against, so no path decodes a text
// differently from another. Each maximal invalid part of UTF-8 is one U+FFFD;
// an unpaired surrogate is one U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorel::testsupport {

// Supplies expected results for text conversion in both directions, and a helper that turns a
// row's UTF-16 units into a wide string. Each table is a function-local static, built on the first
// call and handed out by const reference, so callers share one copy. Repair loses information: a
// row marked invalid can't be converted back to its input.
struct Utf8DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string units;
  // True when the input is well formed and converts without loss; in each false row the expected
  // text holds at least one U+FFFD.
  bool valid;
};

inline const std::vector<Utf8DecodeCase>& Utf8DecodeCases() {
  // The number of U+FFFD depends on where a sequence stops being possible. E2 82 could still
  // become a character, so cut short it gives one. E0 must be followed by A0 to BF, so in E0 80 80
  // the lead fails alone and each 80 fails after it, giving three.
  static const std::vector<Utf8DecodeCase> cases = {
      {"lone continuation", "a\x80z", u"a\uFFFDz", false},
      {"two continuations", "\x80\xBF", u"\uFFFD\uFFFD", false},
      {"truncated at end", "ab\xE2\x82", u"ab\uFFFD", false},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz", false},
      {"truncated four-byte", "\xF0\x9F\x98", u"\uFFFD", false},
      {"truncated four-byte before one", "\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600",
       false},
      {"lead before lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9", false},
      {"three-byte cut by two-byte", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9", false},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"overlong two-byte C1", "\xC1\xBF", u"\uFFFD\uFFFD", false},
      {"overlong three-byte nul", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong four-byte", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"truncated E0 prefix", "\xE0\xA0", u"\uFFFD", false},
      {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"truncated ED prefix", "\xED\x9F", u"\uFFFD", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"lead F5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"never valid", "\xFF\xFE", u"\uFFFD\uFFFD", false},
      {"Latin-1 byte inside text", "caf\xC3\xA9\xE9!", u"caf\u00E9\uFFFD!", false},
      {"nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF", true},
      {"first after surrogates", "\xEE\x80\x80", u"\uE000", true},
      {"first four-byte", "\xF0\x90\x80\x80", u"\U00010000", true},
      {"last scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
  };
  return cases;
}

struct Utf16EncodeCase {
  const char* name;
  std::u16string units;
  std::string bytes;
  bool valid;
};

inline const std::vector<Utf16EncodeCase>& Utf16EncodeCases() {
  static const std::vector<Utf16EncodeCase> cases = {
      {"lone high", std::u16string{0xD800, u'a'},
       "\xEF\xBF\xBD"
       "a",
       false},
      {"lone low at end", std::u16string{u'a', 0xDC00}, "a\xEF\xBF\xBD", false},
      {"reversed pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"high before pair", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80",
       false},
      {"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
      {"below and above surrogates", u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80", true},
  };
  return cases;
}

// Wide text as the platform holds it (UTF-32 here, UTF-16 on Windows), with
// an unpaired surrogate kept as its own value.
inline std::wstring WideKeepingLoneSurrogates(std::u16string_view units) {
  std::wstring wide;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the end
    // counts as unpaired.
    if (sizeof(wchar_t) == 4 && unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      wide.push_back(
          static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      // The low half is already used; without this step it would be added again as a lone
      // surrogate.
      ++i;
    } else {
      // With a 16-bit wchar_t every unit takes this branch, so pairs stay as two units.
      wide.push_back(static_cast<wchar_t>(unit));
    }
  }
  return wide;
}

}  // namespace quorel::testsupport
