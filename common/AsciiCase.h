// ASCII case folding for the system's own code: only A-Z change, whatever the
// locale, so scheme names and file extensions fold alike everywhere. Any thread.
#pragma once

#include <string>

template <class Char>
constexpr Char AsciiToLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
std::basic_string<Char> AsciiLowered(std::basic_string<Char> text) {
  for (Char& c : text) c = AsciiToLower(c);
  return text;
}
