#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/String.h"
#include "text/Utf8.h"

namespace {

namespace text = quorel::text;

void AppendUtf16(std::u16string& out, char32_t cp) {
  char16_t units[2];
  out.append(units, text::EncodeUtf16(cp, units));
}

// The C functions convert straight into the buffer they hand over: room for
// the most the input can give, then given back down to what was written when
// that saves more than half of it (a smaller shrink costs the allocator more
// than it saves: it gives pages back that the next conversion faults in again).
template <class Char>
Char* Shrink(Char* buffer, size_t length, size_t room) {
  buffer[length] = 0;
  if (length >= room / 2) return buffer;
  void* smaller = std::realloc(buffer, (length + 1) * sizeof(Char));
  return smaller ? static_cast<Char*>(smaller) : buffer;
}

char* NewUtf8(std::u16string_view utf16, size_t& length, bool& valid) {
  const size_t room = utf16.size() * text::kMaxUtf8PerUtf16Unit;
  auto* buffer = static_cast<char*>(std::malloc(room + 1));
  if (!buffer) return nullptr;
  length = text::ConvertUtf16ToUtf8(utf16, buffer, valid);
  return Shrink(buffer, length, room);
}

char16_t* NewUtf16(std::string_view utf8, size_t& length, bool& valid) {
  const size_t room = utf8.size() * text::kMaxUtf16PerUtf8Byte;
  auto* buffer = static_cast<char16_t*>(std::malloc((room + 1) * sizeof(char16_t)));
  if (!buffer) return nullptr;
  length = text::ConvertUtf8ToUtf16(utf8, buffer, valid);
  return Shrink(buffer, length, room);
}

void FreeUtf8(char* str) {
  std::free(str);
}
void FreeUtf16(char16_t* str) {
  std::free(str);
}

}  // namespace

namespace quorel::runtime {

// The string starts at the size of ASCII text's result and grows only when
// what is left might not fit: each step converts as many units as surely fit
// in the room left, so the text is read once and the string rarely grows.
std::string Utf16ToUtf8(std::u16string_view text) {
  bool valid = true;
  std::string out(text.size(), '\0');
  size_t written = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t left = text.size() - at;
    size_t take = std::min(left, (out.size() - written) / text::kMaxUtf8PerUtf16Unit);
    if (take < left && take < 64) {
      out.resize(written + left * text::kMaxUtf8PerUtf16Unit);
      take = left;
    }
    // A high surrogate at the end waits for the next step, which sees its pair.
    const char16_t last = text[at + take - 1];
    if (take < left && last >= 0xD800 && last <= 0xDBFF) --take;
    written += text::ConvertUtf16ToUtf8(text.substr(at, take), out.data() + written, valid);
    at += take;
  }
  out.resize(written);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  bool valid = true;
  std::u16string out(text.size() * text::kMaxUtf16PerUtf8Byte, u'\0');
  out.resize(text::ConvertUtf8ToUtf16(text, out.data(), valid));
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (wchar_t c : text) out.push_back(static_cast<char16_t>(c));
  } else {
    for (wchar_t c : text) AppendUtf16(out, static_cast<char32_t>(c));
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t c : text) out.push_back(static_cast<wchar_t>(c));
  } else {
    for (size_t i = 0; i < text.size();) {
      const quorel::text::Decoded decoded = quorel::text::DecodeUtf16(text.substr(i));
      out.push_back(static_cast<wchar_t>(decoded.code_point));
      i += decoded.length;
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
  size_t length = 0;
  output->str =
      NewUtf8(src ? std::u16string_view(src, src_len) : std::u16string_view(), length, valid);
  if (!output->str) return 0;
  output->length = length;
  output->dtor = FreeUtf8;
  return valid ? 1 : 0;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output) return 0;
  cef_string_utf16_clear(output);
  if (!src && src_len) return 0;
  bool valid = true;
  size_t length = 0;
  output->str = NewUtf16(src ? std::string_view(src, src_len) : std::string_view(), length, valid);
  if (!output->str) return 0;
  output->length = length;
  output->dtor = FreeUtf16;
  return valid ? 1 : 0;
}
