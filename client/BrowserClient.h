// The browser process's one client: the list of open browsers, the error
// page, the recovery of a page whose process ended, the empty context menu, the routing of process
// messages, the opening of addresses outside the game, the save dialog for the page's downloads,
// and the page's query commands with the Steam state they share.
//
// Threads: the runtime calls every operation on its UI thread (the main
// thread); the commands run there too, inside OnQuery. Outside addresses
// reach the shell on the link opener's thread (client/LinkOpener.h), which
// the destructor ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "client/KeyCommands.h"
#include "client/LinkOpener.h"
#include "client/LinkRateLimit.h"
#include "client/RenderProcessRecovery.h"
#include "client/WindowFullscreen.h"
#include "runtime/Runtime.h"
#include "steam/steam_api.h"

class BrowserClient : public CefClient,
                      public CefDisplayHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefContextMenuHandler,
                      public CefDownloadHandler,
                      public CefKeyboardHandler,
                      public CefRequestHandler,
                      public CefMessageRouterBrowserSide::Handler {
 public:
  using Callback = CefMessageRouterBrowserSide::Callback;

  BrowserClient();
  ~BrowserClient() override;

  // CefBase methods (any thread):
  int AddRef() override;
  int Release() override;
  int GetRefCt() override;

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler methods:
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler methods:
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  // CefContextMenuHandler methods:
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;

  // CefDownloadHandler methods: every download the page starts goes to the
  // runtime's save dialog, which proposes the suggested name; the player
  // picks the place or cancels.
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                        const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;

  // CefDisplayHandler methods: the page's own fullscreen, which F11 and
  // Alt+Enter end while it lasts.
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;

  // CefKeyboardHandler methods: the program's own keys (client/KeyCommands.h)
  // are taken before the page sees them.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                     CefEventHandle osEvent, bool* isKeyboardShortcut) override;

  // The page's fullscreen ends if it has one; otherwise the browser's window
  // goes fullscreen, or back to how it was. False when the window refused.
  bool toggleFullscreen(CefRefPtr<CefBrowser> browser);

  // CefRequestHandler methods: a page whose process ended is loaded again once;
  // a second end within RenderProcessRecovery::kGrace shows the error page.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // CefMessageRouterBrowserSide::Handler methods: the query dispatcher.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
               const CefString& request, bool persistent, CefRefPtr<Callback> callback) override;

  // Opening addresses outside the game: the shell's answer, written as a
  // line and returned. Any thread; they keep no state (the "openUrl" message
  // runs openUrl on the link opener's thread).
  bool openUrl(const std::wstring& address);
  bool openSteamStorePage(AppId_t appId);
  AppId_t lookupCrossPromotion(const std::wstring& address);
  // Returns once every address received so far has had its answer. UI
  // thread (tests).
  void waitForLinkOpener() { linkOpener->waitUntilIdle(); }

  // The query commands: each answers its callback exactly once.
  void StorageGet(std::string request, CefRefPtr<Callback> callback);
  void StorageSet(std::string request, CefRefPtr<Callback> callback);
  void StorageRemove(std::string request, CefRefPtr<Callback> callback);
  void GetAchieved(CefRefPtr<Callback> callback);
  void Achieve(std::string request, CefRefPtr<Callback> callback);

  // Read by tests and the achievement commands.
  SteamAPICall_t StatsRequestCall() const { return statsRequestCall; }
  size_t OpenBrowserCount() const { return browserList.size(); }

 private:
  void onOpenUrlMessage(CefRefPtr<CefProcessMessage> message);
  // The opener that runs openUrl for the "openUrl" message.
  std::unique_ptr<LinkOpener> makeLinkOpener();

  std::list<CefRefPtr<CefBrowser>> browserList;
  SteamAPICall_t statsRequestCall = 0;
  CefRefPtr<CefMessageRouterBrowserSide> messageRouter;
  LinkRateLimit linkRateLimit;
  std::unique_ptr<LinkOpener> linkOpener;
  RenderProcessRecovery renderProcessRecovery;
  KeyContext keyContext;
  WindowFullscreen fullscreen;
  // Browsers whose page is in its own fullscreen.
  std::set<int> pageFullscreen;
  std::atomic<int32_t> refCount{0};
};
