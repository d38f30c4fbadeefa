// Conversions between narrow text in the ANSI code page and wide strings.
// Any thread.
#pragma once

#include <string>

// The narrow text read in the ANSI code page; stops at the first zero.
std::wstring AnsiToWide(const std::string& text);
// The wide string written in the ANSI code page, with no default character;
// stops at the first zero.
std::string WideToAnsi(const std::wstring& text);
