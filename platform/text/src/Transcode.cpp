// Whole-text conversions between UTF-8 and UTF-16. Text from the page and the
// saved games is mostly ASCII, so runs of it are copied a block at a time
// (16 units with SSE2, else 8 bytes or 4 UTF-16 units in a 64-bit word); any
// other unit goes through the one-code-point codec of Utf8.cpp, so the result
// for ill-formed input is exactly that codec's.
#include <cstdint>
#include <cstring>

#include "text/Utf8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUOREL_TEXT_SSE2 1
#endif

namespace quorel::text {
namespace {

// Copies the ASCII bytes at the start of `in` (up to `size`) widened into
// `out`; answers how many it copied. It may stop a few bytes before a
// non-ASCII one (in the block that stopped it): the caller takes those one by one.
size_t WidenAscii(const char* in, size_t size, char16_t* out) {
  size_t i = 0;
#if QUOREL_TEXT_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    if (word & 0x8080808080808080ull) break;
    for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char16_t>(in[i + k]);
  }
  return i;
}

// The same for UTF-16 units below U+0080, narrowed into bytes.
size_t NarrowAscii(const char16_t* in, size_t size, char* out) {
  size_t i = 0;
#if QUOREL_TEXT_SSE2
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i + 4 <= size; i += 4) {
    uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    if (word & 0xFF80FF80FF80FF80ull) break;
    for (size_t k = 0; k < 4; ++k) out[i + k] = static_cast<char>(in[i + k]);
  }
  return i;
}

}  // namespace

size_t ConvertUtf8ToUtf16(std::string_view bytes, char16_t* out, bool& valid) {
  const char* in = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  size_t written = 0;
  while (i < size) {
    const size_t run = WidenAscii(in + i, size - i, out + written);
    i += run;
    written += run;
    // The block that stopped the run holds a non-ASCII byte within 16.
    while (i < size && static_cast<unsigned char>(in[i]) < 0x80) {
      out[written++] = static_cast<unsigned char>(in[i++]);
    }
    if (i == size) break;
    const Decoded decoded = DecodeUtf8(bytes.substr(i));
    valid = valid && decoded.valid;
    written += EncodeUtf16(decoded.code_point, out + written);
    i += decoded.length;
  }
  return written;
}

size_t ConvertUtf16ToUtf8(std::u16string_view units, char* out, bool& valid) {
  const char16_t* in = units.data();
  const size_t size = units.size();
  size_t i = 0;
  size_t written = 0;
  while (i < size) {
    const size_t run = NarrowAscii(in + i, size - i, out + written);
    i += run;
    written += run;
    while (i < size && in[i] < 0x80) out[written++] = static_cast<char>(in[i++]);
    if (i == size) break;
    const Decoded decoded = DecodeUtf16(units.substr(i));
    valid = valid && decoded.valid;
    written += EncodeUtf8(decoded.code_point, out + written);
    i += decoded.length;
  }
  return written;
}

}  // namespace quorel::text
