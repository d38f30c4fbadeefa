#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/String.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Decodes one code point at text[i], advancing i. Invalid input gives U+FFFD
// and consumes the longest invalid prefix that could not start a sequence.
char32_t DecodeUtf8(std::string_view text, size_t& i, bool& valid) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    valid = false;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < length; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) break;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (k < length) {
    i += k;
    valid = false;
    return kReplacement;
  }
  i += length;
  if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) {
    valid = false;
    return kReplacement;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point of UTF-16 at text[i]; an unpaired surrogate is U+FFFD.
char32_t DecodeUtf16(std::u16string_view text, size_t& i, bool& valid) {
  const char16_t unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 &&
      text[i] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  if (IsSurrogate(unit)) {
    valid = false;
    return kReplacement;
  }
  return unit;
}

std::string ToUtf8(std::u16string_view text, bool& valid) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, DecodeUtf16(text, i, valid));
  return out;
}

std::u16string ToUtf16(std::string_view text, bool& valid) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i, valid));
  return out;
}

template <class Char>
Char* CopyOut(const std::basic_string<Char>& text) {
  auto* buffer = static_cast<Char*>(std::malloc((text.size() + 1) * sizeof(Char)));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[text.size()] = 0;
  return buffer;
}

void FreeUtf8(char* str) {
  std::free(str);
}
void FreeUtf16(char16_t* str) {
  std::free(str);
}

}  // namespace

namespace quorel::runtime {

std::string Utf16ToUtf8(std::u16string_view text) {
  bool valid = true;
  return ToUtf8(text, valid);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  bool valid = true;
  return ToUtf16(text, valid);
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (wchar_t c : text) out.push_back(static_cast<char16_t>(c));
  } else {
    for (wchar_t c : text) {
      const auto cp = static_cast<char32_t>(c);
      AppendUtf16(out, (cp > 0x10FFFF || IsSurrogate(cp)) ? kReplacement : cp);
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t c : text) out.push_back(static_cast<wchar_t>(c));
  } else {
    bool valid = true;
    for (size_t i = 0; i < text.size();) {
      out.push_back(static_cast<wchar_t>(DecodeUtf16(text, i, valid)));
    }
  }
  return out;
}

}  // namespace quorel::runtime

void cef_string_utf8_clear(cef_string_utf8_t* str) {
  if (!str) return;
  if (str->str && str->dtor) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
  if (!str) return;
  if (str->str && str->dtor) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

int cef_string_utf16_to_utf8(const char16_t* src, size_t src_len, cef_string_utf8_t* output) {
  if (!output) return 0;
  cef_string_utf8_clear(output);
  if (!src && src_len) return 0;
  bool valid = true;
  const std::string text = src ? ToUtf8({src, src_len}, valid) : std::string();
  output->str = CopyOut(text);
  if (!output->str) return 0;
  output->length = text.size();
  output->dtor = FreeUtf8;
  return valid ? 1 : 0;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output) return 0;
  cef_string_utf16_clear(output);
  if (!src && src_len) return 0;
  bool valid = true;
  const std::u16string text = src ? ToUtf16({src, src_len}, valid) : std::u16string();
  output->str = CopyOut(text);
  if (!output->str) return 0;
  output->length = text.size();
  output->dtor = FreeUtf16;
  return valid ? 1 : 0;
}
