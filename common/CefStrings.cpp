#include "common/CefStrings.h"

std::string ToUtf8(const CefString& text) {
  if (text.empty()) return {};
  cef_string_utf8_t out{};
  cef_string_utf16_to_utf8(text.c_str(), text.length(), &out);
  std::string result(out.str ? out.str : "", out.length);
  cef_string_utf8_clear(&out);
  return result;
}

CefString FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  cef_string_utf16_t out{};
  cef_string_utf8_to_utf16(text.data(), text.size(), &out);
  CefString result(out.str ? out.str : u"", out.length);
  cef_string_utf16_clear(&out);
  return result;
}
