// Feeds arbitrary bytes to the text conversions, once as UTF-8 and once as UTF-16 code
// units, and traps on any answer no correct converter could give:
// - what comes out is always well-formed UTF-16 / UTF-8;
// - well-formed input comes back unchanged and the C functions call it valid (1);
//   ill-formed input is called invalid (0);
// - a well-formed start of the input comes out as it was, and no ASCII byte is lost,
//   added or moved (an ASCII byte is never part of a multi-byte sequence);
// - a UTF-16 lone surrogate becomes U+FFFD and everything else its own code point;
// - converting what came out again changes nothing (after the first pass it is clean);
// - the wide-character conversions carry well-formed UTF-16 both ways unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/String.h"

namespace {

using quorel::runtime::Utf16ToUtf8;
using quorel::runtime::Utf16ToWide;
using quorel::runtime::Utf8ToUtf16;
using quorel::runtime::WideToUtf16;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none
// (the table of well-formed byte sequences of Unicode, chapter 3).
size_t WellFormedUtf8At(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto in = [&](size_t i, unsigned lo, unsigned hi) {
    return i < text.size() && byte(i) >= lo && byte(i) <= hi;
  };
  if (text.empty()) return 0;
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// How many bytes at the start of `text` are well-formed UTF-8.
size_t WellFormedUtf8Prefix(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = WellFormedUtf8At(text.substr(at));
    if (length == 0) break;
    at += length;
  }
  return at;
}

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `text` with each lone surrogate replaced by U+FFFD.
std::u16string Repaired(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      out += text.substr(i, 2);
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      out += u'\uFFFD';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string AsciiOf(std::string_view text) {
  std::string ascii;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  return ascii;
}

int CUtf8ToUtf16(std::string_view text, std::u16string* out) {
  cef_string_utf16_t converted{};
  const int valid = cef_string_utf8_to_utf16(text.data(), text.size(), &converted);
  Check(converted.str != nullptr && converted.str[converted.length] == 0);
  *out = std::u16string(converted.str, converted.length);
  cef_string_utf16_clear(&converted);
  return valid;
}

int CUtf16ToUtf8(std::u16string_view text, std::string* out) {
  cef_string_utf8_t converted{};
  const int valid = cef_string_utf16_to_utf8(text.data(), text.size(), &converted);
  Check(converted.str != nullptr && converted.str[converted.length] == 0);
  *out = std::string(converted.str, converted.length);
  cef_string_utf8_clear(&converted);
  return valid;
}

void FromUtf8(std::string_view input) {
  const std::u16string utf16 = Utf8ToUtf16(input);
  Check(Repaired(utf16) == utf16);
  std::u16string viaC;
  const int valid = CUtf8ToUtf16(input, &viaC);
  Check(viaC == utf16);

  const std::string back = Utf16ToUtf8(utf16);
  Check(WellFormedUtf8Prefix(back) == back.size());
  const bool wellFormed = WellFormedUtf8Prefix(input) == input.size();
  Check(valid == (wellFormed ? 1 : 0));
  if (wellFormed) Check(back == input);
  const size_t prefix = WellFormedUtf8Prefix(input);
  Check(back.compare(0, prefix, input, 0, prefix) == 0);
  Check(AsciiOf(back) == AsciiOf(input));

  Check(Utf8ToUtf16(back) == utf16);
  Check(Utf16ToUtf8(Utf8ToUtf16(back)) == back);
}

void FromUtf16(std::u16string_view input) {
  const std::string utf8 = Utf16ToUtf8(input);
  Check(WellFormedUtf8Prefix(utf8) == utf8.size());
  std::string viaC;
  const int valid = CUtf16ToUtf8(input, &viaC);
  Check(viaC == utf8);

  const std::u16string repaired = Repaired(input);
  const bool wellFormed = repaired == input;
  Check(valid == (wellFormed ? 1 : 0));
  const std::u16string back = Utf8ToUtf16(utf8);
  Check(back == repaired);
  Check(Utf16ToUtf8(back) == utf8);

  const std::wstring wide = Utf16ToWide(input);
  Check(WideToUtf16(wide) == repaired);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  FromUtf16(units);
  return 0;
}
