// The runtime's text type: UTF-16, with conversions to and from UTF-8.
//
// Conversions never fail hard: an invalid sequence (a stray continuation
// byte, an overlong form, a surrogate encoded in UTF-8, an unpaired UTF-16
// surrogate, a truncated sequence) becomes U+FFFD and the rest of the input
// is still converted. Every function here may be called on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct cef_string_utf8_t {
  char* str;
  size_t length;
  void (*dtor)(char* str);
};

struct cef_string_utf16_t {
  char16_t* str;
  size_t length;
  void (*dtor)(char16_t* str);
};

// Replace *output with the converted text (the previous text is cleared).
// Return 1 when the input was valid, 0 when a sequence was replaced by U+FFFD
// or an argument was null.
int cef_string_utf16_to_utf8(const char16_t* src, size_t src_len, cef_string_utf8_t* output);
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
void cef_string_utf8_clear(cef_string_utf8_t* str);
void cef_string_utf16_clear(cef_string_utf16_t* str);

namespace quorel::runtime {
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// wchar_t is UTF-16 on Windows and UTF-32 elsewhere.
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
}  // namespace quorel::runtime

class CefString {
 public:
  CefString() = default;
  CefString(const char* utf8) : text_(quorel::runtime::Utf8ToUtf16(utf8 ? utf8 : "")) {}
  CefString(const std::string& utf8) : text_(quorel::runtime::Utf8ToUtf16(utf8)) {}
  CefString(const char16_t* utf16) : text_(utf16 ? utf16 : u"") {}
  CefString(std::u16string utf16) : text_(std::move(utf16)) {}
  CefString(const wchar_t* wide) : text_(quorel::runtime::WideToUtf16(wide ? wide : L"")) {}
  CefString(const std::wstring& wide) : text_(quorel::runtime::WideToUtf16(wide)) {}
  CefString(const char16_t* utf16, size_t length) : text_(utf16, length) {}

  std::string ToString() const { return quorel::runtime::Utf16ToUtf8(text_); }
  std::wstring ToWString() const { return quorel::runtime::Utf16ToWide(text_); }
  const std::u16string& ToString16() const { return text_; }

  const char16_t* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.text_ == b.text_; }
  friend auto operator<=>(const CefString& a, const CefString& b) { return a.text_ <=> b.text_; }

 private:
  std::u16string text_;
};
