#include "client/LinkPolicy.h"

#include <array>
#include <cstdint>

#include "text/AsciiCase.h"

namespace {

constexpr std::array<const wchar_t*, 2> kSteamStoreCommands = {L"//advertise/", L"//store/"};
constexpr wchar_t kAttachmentHeader[] = L"attach";

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

int HexValue(wchar_t c) {
  if (IsDigit(c)) return c - L'0';
  const wchar_t lower = quorel::text::AsciiToLower(c);
  if (lower >= L'a' && lower <= L'f') return lower - L'a' + 10;
  return -1;
}

// An app id as the Steam client reads it: 1 to 4294967295, no leading zero.
bool IsAppId(const std::wstring& text) {
  if (text.empty() || text.size() > 10 || text[0] == L'0') return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return value <= UINT32_MAX;
}

bool IsSteamStorePage(const std::wstring& rest) {
  for (const wchar_t* command : kSteamStoreCommands) {
    const std::wstring prefix = command;
    if (rest.compare(0, prefix.size(), prefix) == 0 && IsAppId(rest.substr(prefix.size()))) {
      return true;
    }
  }
  return false;
}

// Each %XX becomes the code unit XX; anything else stays.
std::wstring PercentDecoded(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<wchar_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A mail address's headers follow its first '?', separated by '&'. Mail
// programs differ in how often they decode and in what else they take for a
// separator, so the text is decoded until nothing changes and ';' and a
// further '?' separate headers too: whatever a program reads, it finds no
// attachment.
bool HasAttachmentHeader(const std::wstring& rest) {
  std::wstring text = rest;
  for (std::wstring decoded = PercentDecoded(text); decoded != text;
       decoded = PercentDecoded(text)) {
    text = decoded;
  }
  size_t start = text.find(L'?');
  if (start == std::wstring::npos) return false;
  const std::wstring attach = kAttachmentHeader;
  while (start != std::wstring::npos) {
    size_t name = start + 1;
    while (name < text.size() && (text[name] == L' ' || text[name] == L'\t')) ++name;
    size_t i = 0;
    while (i < attach.size() && name + i < text.size() &&
           quorel::text::AsciiToLower(text[name + i]) == attach[i]) {
      ++i;
    }
    if (i == attach.size()) return true;
    start = text.find_first_of(L"&;?", start + 1);
  }
  return false;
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
  const std::wstring rest = address.substr(colon + 1);
  if (scheme == L"http" || scheme == L"https") return true;
  if (scheme == L"steam") return IsSteamStorePage(rest);
  if (scheme == L"mailto") return !HasAttachmentHeader(rest);
  return false;
}
