/*
 * Follows each browser from creation to close and ends the message loop when the last one is gone.
 * Process messages go to the message router first, which hands page queries to OnQuery, and what
 * it leaves is checked for the link message. Failed loads and ended render processes are turned
 * into an error page or a reload. Per-browser state is keyed by the browser's identifier and
 * dropped in OnBeforeClose. Apart from the reference count, the handlers here expect the UI
 * thread.
 */
#include "client/BrowserClient.h"

#include <windows.h>

#include <string>

#include "client/ErrorPage.h"
#include "common/CefStrings.h"
#include "runtime/Thread.h"

namespace {
constexpr char kOpenUrlMessage[] = "openUrl";
constexpr char kRenderProcessLine[] = "WinQuorel OnRenderProcessTerminated ";
}  // namespace

BrowserClient::BrowserClient() {
  CEF_REQUIRE_UI_THREAD();
  linkOpener = makeLinkOpener();
  // One developer switch is enough: once the flag is true, later names cannot clear it.
  if (CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine()) {
    for (const char* name : kDeveloperSwitches) {
      keyContext.developer = keyContext.developer || commandLine->HasSwitch(name);
    }
  }
  CefMessageRouterConfig config;
  messageRouter = CefMessageRouterBrowserSide::Create(config);
  messageRouter->AddHandler(this, false);

  ISteamUserStats* userStats = SteamUserStats();
  ISteamUser* user = SteamUser();
  // The call's handle is kept for GetAchieved to poll. If an interface is missing it stays 0,
  // which makes the first GetAchieved that finds Steam start the request itself.
  if (userStats && user) statsRequestCall = userStats->RequestUserStats(user->GetSteamID());
}

BrowserClient::~BrowserClient() {
  // First: the opener's thread calls openUrl on this object until it ends.
  linkOpener.reset();
  messageRouter = nullptr;
  browserList.clear();
}

int BrowserClient::AddRef() {
  return refCount.fetch_add(1) + 1;
}

// The count comes from this thread's own decrement, not from a second read, so when two threads
// release together just one sees 0 and deletes. The destructor therefore runs on whichever thread
// lets go last.
int BrowserClient::Release() {
  const int count = refCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

int BrowserClient::GetRefCt() {
  return refCount.load();
}

void BrowserClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  browserList.push_back(browser);
}

// False lets the runtime carry on with its normal close, which leads to OnBeforeClose.
bool BrowserClient::DoClose(CefRefPtr<CefBrowser> /*browser*/) {
  CEF_REQUIRE_UI_THREAD();
  return false;
}

void BrowserClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The router is told first so that it can cancel the queries this browser still has pending.
  messageRouter->OnBeforeClose(browser);
  renderProcessRecovery.Forget(browser->GetIdentifier());
  pageFullscreen.erase(browser->GetIdentifier());
  for (auto it = browserList.begin(); it != browserList.end(); ++it) {
    // IsSame compares the browsers themselves, as two references to one browser may be different
    // wrapper objects.
    if ((*it)->IsSame(browser)) {
      browserList.erase(it);
      break;
    }
  }
  // With two windows open, closing one leaves the list at one entry and the loop running; closing
  // the other ends it.
  if (browserList.empty()) CefQuitMessageLoop();
}

void BrowserClient::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode, const CefString& errorText,
                                const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  // An aborted load was cancelled, for instance by a newer navigation, so an error page would
  // cover the page that replaces it.
  if (errorCode == ERR_ABORTED) return;
  const std::string page = BuildErrorPage(errorCode, ToUtf8(errorText), ToUtf8(failedUrl));
  frame->LoadString(FromUtf8(page), failedUrl);
}

void BrowserClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              TerminationStatus status) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  const std::string address = ToUtf8(frame->GetURL());
  // An empty address leaves nothing to reload; the test comes first, so Decide is not consulted
  // for it.
  const bool reload =
      !address.empty() &&
      renderProcessRecovery.Decide(browser->GetIdentifier(), RenderProcessRecovery::Clock::now()) ==
          RenderProcessRecovery::Action::kReload;
  std::string line = std::string(kRenderProcessLine) + TerminationText(status);
  line += reload ? "; reloading " + address + "\n" : std::string("; showing the error page\n");
  OutputDebugStringA(line.c_str());
  if (reload) {
    browser->Reload();
    return;
  }
  const std::string page =
      BuildErrorPage(TerminationErrorCode(status), TerminationErrorText(status), address);
  // The error page is loaded under the ended page's address, not one of its own.
  frame->LoadString(FromUtf8(page), FromUtf8(address));
}

void BrowserClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/,
                                        CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefContextMenuParams> /*params*/,
                                        CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  // A menu model left without items shows no menu.
  model->Clear();
}

void BrowserClient::OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefDownloadItem> /*downloadItem*/,
                                     const CefString& /*suggestedName*/,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  // No path: the dialog starts from the player's download folder.
  callback->Continue(CefString(), true);
}

bool BrowserClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                             CefProcessId sourceProcess,
                                             CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  if (messageRouter->OnProcessMessageReceived(browser, sourceProcess, message)) return true;
  if (message->GetName() == CefString(kOpenUrlMessage)) {
    onOpenUrlMessage(message);
    return true;
  }
  return false;
}

bool BrowserClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                                  CefEventHandle /*osEvent*/, bool* /*isKeyboardShortcut*/) {
  CEF_REQUIRE_UI_THREAD();
  // Returning true consumes the key, so the page never receives it; kNone falls through to false
  // and the page gets it as usual.
  switch (CommandForKey(event, keyContext)) {
    case KeyCommand::kToggleFullscreen:
      toggleFullscreen(browser);
      return true;
    case KeyCommand::kReload:
      OutputDebugStringA("WinQuorel OnPreKeyEvent: reloading the page\n");
      browser->Reload();
      return true;
    case KeyCommand::kNone:
      break;
  }
  return false;
}

void BrowserClient::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreenOn) {
  CEF_REQUIRE_UI_THREAD();
  if (fullscreenOn) {
    // toggleFullscreen reads this set to choose between ending the page's fullscreen and switching
    // the window.
    pageFullscreen.insert(browser->GetIdentifier());
  } else {
    pageFullscreen.erase(browser->GetIdentifier());
  }
}

bool BrowserClient::toggleFullscreen(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return false;
  // The identifier is not erased here: OnFullscreenModeChange does that once the page has left
  // fullscreen. The window's own state is untouched on this path, so a window already fullscreen
  // needs a second key press.
  if (pageFullscreen.count(browser->GetIdentifier())) {
    browser->GetHost()->ExitFullscreen(true);
    return true;
  }
  const HWND window = browser->GetHost()->GetWindowHandle();
  if (fullscreen.Toggle(window)) return true;
  OutputDebugStringA("WinQuorel toggleFullscreen error: the window refused\n");
  return false;
}
