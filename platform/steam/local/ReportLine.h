// Text for crash reports, built where nothing may allocate: inside a crash
// handler, on the faulting thread. Any thread, async-signal-safe.
#pragma once

#include <cstddef>

namespace quorel::steam {

// Appends to a fixed buffer without allocating; text that does not fit is dropped.
class Line {
 public:
  Line(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = '\0';
  }
  Line& Text(const char* text) {
    while (*text != '\0' && length_ + 1 < capacity_) buffer_[length_++] = *text++;
    buffer_[length_] = '\0';
    return *this;
  }
  Line& Decimal(unsigned long long value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char text[24];
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = '\0';
    return Text(text);
  }
  Line& Hex(unsigned long long value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char text[19] = "0x";
    int count = 2;
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const unsigned digit = unsigned(value >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        text[count++] = kHex[digit];
        started = true;
      }
    }
    text[count] = '\0';
    return Text(text);
  }
  std::size_t Length() const { return length_; }
  const char* Data() const { return buffer_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

}  // namespace quorel::steam
