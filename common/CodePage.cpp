/*
 * Both conversions call the Windows function twice, first for the size and then to fill a buffer,
 * and give an empty string on failure.
 */
#include "common/CodePage.h"

#include <windows.h>

#include <climits>
#include <vector>

std::wstring AnsiToWide(const std::string& text) {
  // The API takes an int length, and INT_MAX characters plus the terminator would overflow it.
  if (text.size() >= INT_MAX) return {};
  // The terminating zero is converted too, so the result is always terminated.
  const int length = static_cast<int>(text.size()) + 1;
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, nullptr, 0);
  if (size <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, buffer.data(), size) <= 0) return {};
  // Building from the pointer drops the terminator and whatever follows an earlier zero.
  return std::wstring(buffer.data());
}

std::string WideToAnsi(const std::wstring& text) {
  if (text.size() >= INT_MAX) return {};
  const int length = static_cast<int>(text.size()) + 1;
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, buffer.data(), size, nullptr, nullptr) <=
      0) {
    return {};
  }
  return std::string(buffer.data());
}
