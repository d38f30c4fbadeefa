#include "common/CefStrings.h"

// The runtime's own conversions (those of cef_string_utf16_to_utf8 and
// cef_string_utf8_to_utf16), writing straight into the string handed back:
// a large saved value is converted once and not copied again.
std::string ToUtf8(const CefString& text) {
  return quorel::runtime::Utf16ToUtf8(text.ToString16());
}

CefString FromUtf8(std::string_view text) {
  return CefString(quorel::runtime::Utf8ToUtf16(text));
}
