#include "client/LinkPolicy.h"

#include <array>

#include "text/AsciiCase.h"

namespace {

constexpr std::array<const wchar_t*, 4> kOpenableSchemes = {L"http", L"https", L"mailto", L"steam"};

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

}  // namespace

bool IsOpenableAddress(const std::wstring& address) {
  const size_t colon = address.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsAsciiLetter(address[i])) return false;
    scheme.push_back(quorel::text::AsciiToLower(address[i]));
  }
  for (const wchar_t* allowed : kOpenableSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}
