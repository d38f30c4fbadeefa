/*
 * Converts one code point at a time between UTF-8, UTF-16 and char32_t. The decoders report how
 * many units they consumed, at least one, so a caller looping over text always advances. The
 * encoders replace anything that is not a scalar value before writing, so their output is well
 * formed.
 */
#include "text/Utf8.h"

namespace quorel::text {

Decoded DecodeUtf8(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  char32_t code = 0;
  // The second byte's range excludes overlong forms, surrogates and values
  // above U+10FFFF, so a sequence is ill-formed exactly where a byte falls
  // outside its range: that is where the maximal subpart ends.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    // E0 80 would be an overlong form: 80 is below A0, so the lead alone is replaced.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
    return {kReplacementCharacter, 1, false};
  }
  size_t used = 1;
  while (used < length && used < bytes.size()) {
    const unsigned char next = at(used);
    if (next < low || next > high) break;
    // For E2 82 AC the code goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3F);
    // The narrowed range applies to the second byte only.
    low = 0x80;
    high = 0xBF;
    ++used;
  }
  // Also reached when input ends early: E2 82 alone gives one replacement of length 2.
  if (used < length) return {kReplacementCharacter, used, false};
  return {code, length, true};
}

Decoded DecodeUtf16(std::u16string_view units) {
  const char16_t unit = units[0];
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1, true};
  if (unit <= 0xDBFF && units.size() > 1 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    const char32_t high = unit - 0xD800;
    const char32_t low = units[1] - 0xDC00;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return {0x10000 + (high << 10) + low, 2, true};
  }
  return {kReplacementCharacter, 1, false};
}

size_t EncodeUtf8(char32_t code_point, char out[4]) {
  const char32_t c = IsScalarValue(code_point) ? code_point : kReplacementCharacter;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

size_t EncodeUtf16(char32_t code_point, char16_t out[2]) {
  const char32_t c = IsScalarValue(code_point) ? code_point : kReplacementCharacter;
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  // The offset fits in 20 bits, ten for each surrogate.
  const char32_t offset = c - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (offset >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
  return 2;
}

}  // namespace quorel::text
