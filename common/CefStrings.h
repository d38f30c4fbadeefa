// The runtime's UTF-16 strings to and from the program's UTF-8 text.
// Any thread.
#pragma once

#include <string>
#include <string_view>

#include "runtime/String.h"

std::string ToUtf8(const CefString& text);
CefString FromUtf8(std::string_view text);
