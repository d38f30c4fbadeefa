#include "client/LinkPolicy.h"

#include <array>

namespace {

constexpr std::array<const wchar_t*, 4> kOpenableSchemes = {L"http", L"https", L"mailto", L"steam"};

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t Lower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

bool IsOpenableAddress(const std::wstring& address) {
  const size_t colon = address.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsAsciiLetter(address[i])) return false;
    scheme.push_back(Lower(address[i]));
  }
  for (const wchar_t* allowed : kOpenableSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}
