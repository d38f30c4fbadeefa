// The platform layers' one codec between UTF-8, UTF-16 and code points.
//
// Ill-formed input never stops a conversion: each maximal subpart of an
// ill-formed UTF-8 sequence (the longest prefix of a well-formed sequence, or
// else a single byte) becomes one U+FFFD, the rule browsers and the Unicode
// standard follow; an unpaired UTF-16 surrogate becomes one U+FFFD too.
// Every function may be called on any thread and allocates nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorel::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Decoded {
  char32_t code_point;  // kReplacementCharacter for ill-formed input
  size_t length;        // input units consumed; at least 1
  bool valid;
};

// True for U+0000..U+10FFFF except the surrogates.
constexpr bool IsScalarValue(char32_t c) {
  return c < 0xD800 || (c >= 0xE000 && c <= 0x10FFFF);
}

// The code point at the start of `bytes`, which must not be empty.
Decoded DecodeUtf8(std::string_view bytes);
// The code point at the start of `units`, which must not be empty.
Decoded DecodeUtf16(std::u16string_view units);

// Write `code_point` into `out` and answer the number of units written (1 to
// 4 bytes, 1 or 2 UTF-16 units). A value that is not a scalar value is
// written as U+FFFD.
size_t EncodeUtf8(char32_t code_point, char out[4]);
size_t EncodeUtf16(char32_t code_point, char16_t out[2]);

// Whole-text conversions, with the same results as decoding and encoding one
// code point at a time, but runs of ASCII are copied many units at once.
// Each writes into `out`, which has room for the most the input can give,
// answers the number of units written and clears `valid` when a sequence was
// replaced by U+FFFD (it never sets it).
inline constexpr size_t kMaxUtf16PerUtf8Byte = 1;
inline constexpr size_t kMaxUtf8PerUtf16Unit = 3;
size_t ConvertUtf8ToUtf16(std::string_view bytes, char16_t* out, bool& valid);
size_t ConvertUtf16ToUtf8(std::u16string_view units, char* out, bool& valid);

}  // namespace quorel::text
