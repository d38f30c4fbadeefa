// ASCII case folding for the platform layers: only A-Z change, whatever the
// locale, so scheme names, verbs and archive entry names fold the same way
// everywhere. Any thread.
#pragma once

#include <string>

namespace quorel::text {

template <class Char>
constexpr Char AsciiToLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
std::basic_string<Char> AsciiLowered(std::basic_string<Char> text) {
  for (Char& c : text) c = AsciiToLower(c);
  return text;
}

}  // namespace quorel::text
