// BrowserClient's opening of addresses outside the game.
#include <windows.h>

#include <string>

#include "client/BrowserClient.h"
#include "client/CrossPromotion.h"
#include "client/LinkPolicy.h"
#include "client/ShellOpener.h"
#include "common/CefStrings.h"
#include "common/CodePage.h"
#include "runtime/Thread.h"

namespace {

constexpr wchar_t kNavigationLine[] = L"WinQuorel OnBeforeNavigation ";
constexpr wchar_t kSuccessLine[] = L"WinQuorel openUrl success\n";
constexpr wchar_t kErrorLine[] = L"WinQuorel openUrl error: ";
constexpr wchar_t kSteamStorePrefix[] = L"steam://advertise/";
// What the shell itself answers for an address it may not open; also the
// answer for an address refused before the shell.
constexpr INT_PTR kAccessDenied = 5;
constexpr INT_PTR kShellSuccessAbove = 32;

// The "openUrl" message: argument 0 the address, argument 1 (a bool) whether
// the navigation came from a user gesture; without it, it did not.
constexpr size_t kAddressArgument = 0;
constexpr size_t kUserGestureArgument = 1;

void WriteLine(const std::wstring& line) {
  OutputDebugStringW(line.c_str());
}

void WriteError(INT_PTR result) {
  WriteLine(kErrorLine + std::to_wstring(static_cast<long long>(result)) + L"\n");
}

}  // namespace

std::unique_ptr<LinkOpener> BrowserClient::makeLinkOpener() {
  return std::make_unique<LinkOpener>([this](const std::wstring& address) { openUrl(address); },
                                      [] { WriteError(kAccessDenied); });
}

void BrowserClient::onOpenUrlMessage(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  const std::string utf8 = ToUtf8(arguments->GetString(kAddressArgument));
  const bool userGesture = arguments->GetType(kUserGestureArgument) == VTYPE_BOOL &&
                           arguments->GetBool(kUserGestureArgument);
  const std::wstring address = AnsiToWide(utf8);
  WriteLine(kNavigationLine + address + L"\n");
  // An address the policy refuses takes nothing from the page's allowance.
  const bool admitted =
      IsOpenableAddress(address) && linkRateLimit.Admit(userGesture, LinkRateLimit::Clock::now());
  if (!admitted || !linkOpener->post(address)) linkOpener->postRefusal();
}

bool BrowserClient::openUrl(const std::wstring& address) {
  if (const AppId_t appId = lookupCrossPromotion(address)) return openSteamStorePage(appId);

  INT_PTR result = kAccessDenied;
  if (IsOpenableAddress(address)) {
    result = reinterpret_cast<INT_PTR>(
        CurrentShellExecute()(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  }
  if (result > kShellSuccessAbove) {
    WriteLine(kSuccessLine);
    return true;
  }
  WriteError(result);
  return false;
}

bool BrowserClient::openSteamStorePage(AppId_t appId) {
  return openUrl(kSteamStorePrefix + std::to_wstring(static_cast<unsigned long>(appId)));
}

AppId_t BrowserClient::lookupCrossPromotion(const std::wstring& address) {
  for (const CrossPromotionRow& row : CrossPromotion()) {
    if (row.address == address) return row.appId;
  }
  return 0;
}
