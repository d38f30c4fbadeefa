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
// What the shell itself answers for an address it may not open.
constexpr INT_PTR kAccessDenied = 5;
constexpr INT_PTR kShellSuccessAbove = 32;

void WriteLine(const std::wstring& line) {
  OutputDebugStringW(line.c_str());
}

}  // namespace

void BrowserClient::onOpenUrlMessage(CefRefPtr<CefProcessMessage> message) {
  const std::string utf8 = ToUtf8(message->GetArgumentList()->GetString(0));
  const std::wstring address = AnsiToWide(utf8);
  WriteLine(kNavigationLine + address + L"\n");
  openUrl(address);
}

bool BrowserClient::openUrl(const std::wstring& address) {
  CEF_REQUIRE_UI_THREAD();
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
  WriteLine(kErrorLine + std::to_wstring(static_cast<long long>(result)) + L"\n");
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
