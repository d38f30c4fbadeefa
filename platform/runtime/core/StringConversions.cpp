#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/String.h"
#include "text/Utf8.h"

namespace {

namespace text = quorel::text;

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, text::EncodeUtf8(cp, bytes));
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  char16_t units[2];
  out.append(units, text::EncodeUtf16(cp, units));
}

std::string ToUtf8(std::u16string_view utf16, bool& valid) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) {
    const text::Decoded decoded = text::DecodeUtf16(utf16.substr(i));
    valid = valid && decoded.valid;
    AppendUtf8(out, decoded.code_point);
    i += decoded.length;
  }
  return out;
}

std::u16string ToUtf16(std::string_view utf8, bool& valid) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const text::Decoded decoded = text::DecodeUtf8(utf8.substr(i));
    valid = valid && decoded.valid;
    AppendUtf16(out, decoded.code_point);
    i += decoded.length;
  }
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
