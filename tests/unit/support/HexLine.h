// A crash handler's report line built without allocating: the label, a blank, the value in
// lower-case hexadecimal without leading zeros, a line feed. Async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kHexLineCapacity = 40;

inline void HexLine(char (&text)[kHexLineCapacity], const char* label, std::uintptr_t value) {
  std::size_t at = 0;
  for (const char* c = label; *c != '\0' && at < 16; ++c) text[at++] = *c;
  text[at++] = ' ';
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned digit = static_cast<unsigned>((value >> shift) & 0xF);
    if (digit != 0 || started || shift == 0) {
      text[at++] = "0123456789abcdef"[digit];
      started = true;
    }
  }
  text[at++] = '\n';
  text[at] = '\0';
}
