/*
 * Converts text between a code page and the UTF-32 wchar_t used here, in both directions. Each of
 * the two entry points checks its arguments, resolves the code page to one of three encodings,
 * runs the matching converter over the whole input, and turns the outcome into a length or into 0
 * with a last error. The converters write through a sink that either stores units or only counts
 * them, so measuring and converting take the same path. The state kept between calls is a
 * per-thread pair of iconv descriptors.
 */
#include <iconv.h>
#include <langinfo.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "text/Utf8.h"

namespace quorel::win32 {
namespace {

namespace text = quorel::text;

constexpr char32_t kReplacement = text::kReplacementCharacter;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named so that iconv neither writes nor expects a byte-order mark, and its
// output can be read directly as char32_t.
constexpr const char* kUtf32 = "UTF-32LE";
#else
constexpr const char* kUtf32 = "UTF-32BE";
#endif

enum class Encoding { kUtf8, kLatin1, kIconv };

constexpr size_t kCodesetMax = 64;

// Code sets are compared without case, '-' or '_', so "UTF-8" and "utf8" agree.
bool SameCodeset(const char* a, const char* b) {
  // Steps over separators and answers the next character in upper case. At the end it answers '\0'
  // without advancing, so a further call never reads past the terminator.
  auto next = [](const char*& p) {
    while (*p == '-' || *p == '_') ++p;
    const char c = *p;
    if (c != '\0') ++p;
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (;;) {
    const char ca = next(a);
    const char cb = next(b);
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

// A 7-bit ASCII locale reads the upper half as Latin-1, as a single-byte code
// page would, so no byte is lost.
Encoding EncodingOf(const char* codeset) {
  if (SameCodeset(codeset, "UTF8")) return Encoding::kUtf8;
  // A locale that reports no code set name is treated like plain ASCII.
  if (codeset[0] == '\0' || SameCodeset(codeset, "ANSI_X3.4-1968") ||
      SameCodeset(codeset, "ANSI_X3.4-1986") || SameCodeset(codeset, "ASCII") ||
      SameCodeset(codeset, "US-ASCII")) {
    return Encoding::kLatin1;
  }
  return Encoding::kIconv;
}

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// iconv descriptors are not shareable between threads, so each thread keeps
// the pair for the code set it last used.
struct IconvCache {
  // Empty while the pair is closed. Both descriptors are open or neither is, which is why Open
  // tests only to_wide.
  char codeset[kCodesetMax] = {};
  iconv_t to_wide = kNoIconv;
  iconv_t from_wide = kNoIconv;

  IconvCache() = default;
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() { Close(); }

  void Close() {
    if (to_wide != kNoIconv) iconv_close(to_wide);
    if (from_wide != kNoIconv) iconv_close(from_wide);
    to_wide = from_wide = kNoIconv;
    codeset[0] = '\0';
  }
  // Makes the pair ready for `name`, reusing it when the name is unchanged. On failure the cache
  // is left closed, so a later call tries again.
  bool Open(const char* name) {
    if (to_wide != kNoIconv && std::strcmp(name, codeset) == 0) return true;
    Close();
    // Leaves room for the terminator: at most 63 characters pass, so the strcpy below fits.
    if (std::strlen(name) >= kCodesetMax) return false;
    to_wide = iconv_open(kUtf32, name);
    from_wide = iconv_open(name, kUtf32);
    // One direction may have opened although the other failed; Close releases whichever did.
    if (to_wide == kNoIconv || from_wide == kNoIconv) {
      Close();
      return false;
    }
    std::strcpy(codeset, name);
    return true;
  }
};

thread_local IconvCache iconv_cache;

// The descriptors are borrowed from this thread's cache: they must not be closed through this
// struct, and they end when the cache opens another code set.
struct Target {
  Encoding encoding;
  iconv_t to_wide;
  iconv_t from_wide;
};

// A code set iconv does not know is read as Latin-1 rather than failing,
// since CP_ACP always converts on Windows.
bool ResolveCodePage(UINT code_page, Target* target) {
  if (code_page == CP_UTF8) {
    *target = {Encoding::kUtf8, kNoIconv, kNoIconv};
    return true;
  }
  // All three locale-based pages resolve alike; any other number is refused, which the callers
  // report as an invalid parameter.
  if (code_page != CP_ACP && code_page != CP_OEMCP && code_page != CP_THREAD_ACP) return false;
  char codeset[kCodesetMax];
  const char* name = nl_langinfo(CODESET);
  std::snprintf(codeset, sizeof(codeset), "%s", name != nullptr ? name : "");
  Encoding encoding = EncodingOf(codeset);
  if (encoding == Encoding::kIconv && !iconv_cache.Open(codeset)) encoding = Encoding::kLatin1;
  if (encoding != Encoding::kIconv) {
    *target = {encoding, kNoIconv, kNoIconv};
    return true;
  }
  *target = {encoding, iconv_cache.to_wide, iconv_cache.from_wide};
  // A cached descriptor may still hold shift state from a conversion that stopped early, so both
  // are reset before use.
  iconv(target->to_wide, nullptr, nullptr, nullptr, nullptr);
  iconv(target->from_wide, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// Counts the output, and stores it when there is a buffer; stops storing
// (and the conversion stops) once the buffer is full.
template <class Unit>
struct Sink {
  // Null means count only; capacity is then ignored.
  Unit* out;
  long long capacity;
  // Wider than int, so that the count can pass INT_MAX and be noticed instead of overflowing.
  long long count = 0;
  bool overflow = false;

  void Put(Unit unit) {
    if (out != nullptr) {
      // With capacity 3 the fourth Put sets overflow and leaves count at 3; nothing is written
      // past the buffer.
      if (count >= capacity) {
        overflow = true;
        return;
      }
      out[count] = unit;
    }
    ++count;
  }
  bool Stopped() const { return overflow || count > INT_MAX; }
};

using WideSink = Sink<wchar_t>;
using NarrowSink = Sink<char>;

// Answers false on invalid input when `strict`; otherwise each maximal
// invalid part becomes one U+FFFD.
bool DecodeUtf8(const char* s, size_t n, bool strict, WideSink& sink) {
  const std::string_view bytes(s, n);
  // Conversion stops at a full buffer, so invalid bytes beyond that point go unseen and the call
  // reports the short buffer, even when strict.
  for (size_t i = 0; i < n && !sink.Stopped();) {
    const text::Decoded decoded = text::DecodeUtf8(bytes.substr(i));
    if (!decoded.valid && strict) return false;
    sink.Put(static_cast<wchar_t>(decoded.code_point));
    i += decoded.length;
  }
  return true;
}

// Cannot fail: each byte is its own code point, so 0xE9 becomes U+00E9.
void DecodeLatin1(const unsigned char* s, size_t n, WideSink& sink) {
  for (size_t i = 0; i < n && !sink.Stopped(); ++i) sink.Put(static_cast<wchar_t>(s[i]));
}

bool DecodeIconv(iconv_t cd, const char* s, size_t n, bool strict, WideSink& sink) {
  char* in = const_cast<char*>(s);
  size_t in_left = n;
  char32_t chunk[256];
  // Runs one iconv step through the chunk. iconv moves `from` past what it consumed even when it
  // reports an error, so the output made before the error is passed on first, keeping the order.
  auto convert = [&](char** from, size_t* from_left, int* error) {
    char* out = reinterpret_cast<char*>(chunk);
    size_t out_left = sizeof(chunk);
    const size_t r = iconv(cd, from, from_left, &out, &out_left);
    *error = r == static_cast<size_t>(-1) ? errno : 0;
    const size_t produced = (sizeof(chunk) - out_left) / sizeof(char32_t);
    for (size_t i = 0; i < produced && !sink.Stopped(); ++i) {
      sink.Put(static_cast<wchar_t>(chunk[i]));
    }
  };
  while (in_left > 0 && !sink.Stopped()) {
    int error = 0;
    convert(&in, &in_left, &error);
    // E2BIG only means the chunk is full; the next round goes on from where iconv stopped.
    if (error == 0 || error == E2BIG) continue;
    if (strict) return false;
    sink.Put(static_cast<wchar_t>(kReplacement));
    // EINVAL: the input ends inside a character.
    const size_t skip = error == EINVAL ? in_left : 1;
    in += skip;
    in_left -= skip;
  }
  int error = 0;
  // A null input makes iconv release any character it was holding back to see what follows.
  if (!sink.Stopped()) convert(nullptr, nullptr, &error);
  return true;
}

// wchar_t holds UTF-32 here; a value that is no scalar value (a surrogate,
// above U+10FFFF) is written as U+FFFD, as UTF-16 input with an unpaired
// surrogate is on Windows.
bool EncodeUtf8(const wchar_t* s, size_t n, bool strict, NarrowSink& sink) {
  for (size_t i = 0; i < n && !sink.Stopped(); ++i) {
    const auto code_point = static_cast<char32_t>(s[i]);
    if (!text::IsScalarValue(code_point) && strict) return false;
    char bytes[4];
    const size_t length = text::EncodeUtf8(code_point, bytes);
    // A character can be split when space runs out: U+20AC needs three bytes, so a two-byte buffer
    // receives two of them and the call still fails.
    for (size_t k = 0; k < length; ++k) sink.Put(bytes[k]);
  }
  return true;
}

bool EncodeLatin1(const wchar_t* s, size_t n, bool strict, char default_char, bool* used_default,
                  NarrowSink& sink) {
  for (size_t i = 0; i < n && !sink.Stopped(); ++i) {
    // Unsigned, so that a negative wchar_t becomes a large value and takes the default branch
    // instead of passing the range test.
    const auto u = static_cast<uint32_t>(s[i]);
    if (u <= 0xFF) {
      sink.Put(static_cast<char>(u));
    } else {
      if (strict) return false;
      *used_default = true;
      sink.Put(default_char);
    }
  }
  return true;
}

bool EncodeIconv(iconv_t cd, const wchar_t* s, size_t n, bool strict, char default_char,
                 bool* used_default, NarrowSink& sink) {
  // The input is handed to iconv as UTF-32 bytes without copying, which needs both types to have
  // the same size.
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(s));
  size_t in_left = n * sizeof(wchar_t);
  char chunk[256];
  auto convert = [&](char** from, size_t* from_left, int* error) {
    char* out = chunk;
    size_t out_left = sizeof(chunk);
    const size_t r = iconv(cd, from, from_left, &out, &out_left);
    *error = r == static_cast<size_t>(-1) ? errno : 0;
    for (char* p = chunk; p < out && !sink.Stopped(); ++p) sink.Put(*p);
  };
  while (in_left > 0 && !sink.Stopped()) {
    int error = 0;
    convert(&in, &in_left, &error);
    if (error == 0 || error == E2BIG) continue;
    if (strict) return false;
    *used_default = true;
    sink.Put(default_char);
    // iconv stops at the start of the character it could not convert, so stepping over one whole
    // wchar_t keeps the input aligned.
    const size_t skip = in_left < sizeof(wchar_t) ? in_left : sizeof(wchar_t);
    in += skip;
    in_left -= skip;
  }
  int error = 0;
  // For a code set with shift states, this writes the sequence that returns to the initial state.
  if (!sink.Stopped()) convert(nullptr, nullptr, &error);
  return true;
}

}  // namespace
}  // namespace quorel::win32

namespace win32 = quorel::win32;

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  // -1 is the one negative length accepted. Identical input and output pointers are refused
  // because the output would overwrite input not yet read.
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_PRECOMPOSED is accepted for locale code pages but changes nothing in the conversion.
  const DWORD allowed =
      CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  win32::Target target{};
  if (!win32::ResolveCodePage(CodePage, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too: "ab" answers 3. An explicit length adds
  // no terminator.
  const size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // A zero size asks for the needed length, even if a buffer pointer was passed.
  win32::WideSink sink{cchWideChar == 0 ? nullptr : lpWideCharStr, cchWideChar};
  bool valid = true;
  switch (target.encoding) {
    case win32::Encoding::kUtf8:
      valid = win32::DecodeUtf8(lpMultiByteStr, length, strict, sink);
      break;
    case win32::Encoding::kLatin1:
      win32::DecodeLatin1(bytes, length, sink);
      break;
    case win32::Encoding::kIconv:
      valid = win32::DecodeIconv(target.to_wide, lpMultiByteStr, length, strict, sink);
      break;
  }
  if (!valid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Units stored before the buffer ran out stay in it.
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Reached only when counting, since a buffer's capacity is itself an int.
  if (sink.count > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(sink.count);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
      static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 always has a form for every character, so it takes no default.
  if (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed =
      CodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : (WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  win32::Target target{};
  if (!win32::ResolveCodePage(CodePage, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length =
      cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  // Only the first byte of the caller's default is used; an empty string counts as none.
  const char default_char =
      lpDefaultChar != nullptr && lpDefaultChar[0] != '\0' ? lpDefaultChar[0] : '?';
  bool used_default = false;
  win32::NarrowSink sink{cbMultiByte == 0 ? nullptr : lpMultiByteStr, cbMultiByte};
  bool valid = true;
  switch (target.encoding) {
    case win32::Encoding::kUtf8:
      valid = win32::EncodeUtf8(lpWideCharStr, length, strict, sink);
      break;
    case win32::Encoding::kLatin1:
      valid = win32::EncodeLatin1(lpWideCharStr, length, strict, default_char, &used_default, sink);
      break;
    case win32::Encoding::kIconv:
      valid = win32::EncodeIconv(target.from_wide, lpWideCharStr, length, strict, default_char,
                                 &used_default, sink);
      break;
  }
  if (!valid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (sink.count > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Written only on success; on each failure path the caller's flag keeps its old value.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
  return static_cast<int>(sink.count);
}

}  // extern "C"
