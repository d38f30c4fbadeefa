// What engines call in the engine-neutral core. UI thread unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "runtime/App.h"
#include "runtime/Client.h"

namespace quorel::runtime {

// The core's browser: holds the client, the frames and the engine's view.
class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int identifier, CefRefPtr<CefClient> client, bool isPopup);

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return isPopup_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return mainFrame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  std::vector<int64_t> GetFrameIdentifiers() override;
  void Reload() override;
  bool SendProcessMessage(CefProcessId targetProcess,
                          CefRefPtr<CefProcessMessage> message) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool forceClose) override;
  CefWindowHandle GetWindowHandle() override;
  CefRefPtr<CefClient> GetClient() override { return client_; }
  void ExitFullscreen(bool willCauseResize) override;

  // Core and engines.
  bool IsClosed() const { return closed_; }
  // Whether the main frame has committed a document yet (a page or the
  // client's own page); a new browser has shown nothing.
  bool HasCommitted() const { return committed_; }
  void SetCommitted() { committed_ = true; }
  BrowserView* View() const { return view_.get(); }
  void SetView(std::unique_ptr<BrowserView> view) { view_ = std::move(view); }
  // A child frame of `parent` (the main frame when null).
  CefRefPtr<CefFrame> AddFrame(CefRefPtr<CefFrame> parent, const std::string& name);
  void RemoveFrame(int64_t identifier);
  // Releases every frame's context and the view; tells the client and the
  // render side. Idempotent.
  void FinishClose();

 private:
  int identifier_;
  CefRefPtr<CefClient> client_;
  bool isPopup_;
  bool closed_ = false;
  bool closing_ = false;
  bool committed_ = false;
  int64_t nextFrameId_ = 1;
  CefRefPtr<CefFrame> mainFrame_;
  std::map<int64_t, CefRefPtr<CefFrame>> frames_;
  std::unique_ptr<BrowserView> view_;

  QUOREL_IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// A reply of a scheme handler, read whole on the IO thread.
struct ResourceReply {
  bool handled = false;  // false: no factory, or the handler refused the request
  int status = 0;
  std::string statusText;
  std::string mimeType;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// Any thread. True when a factory is registered for the address's scheme
// (and domain).
bool EngineHasSchemeHandler(const std::string& url);
// UI thread. Runs the factory for the address on the IO thread and calls
// `done` later on the UI thread with the reply.
void EngineRequestResource(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           const std::string& url, const std::string& method,
                           std::function<void(ResourceReply)> done);
// IO-thread variant for engines whose web engine asks on its own thread:
// runs the factory on the calling thread and answers at once.
ResourceReply EngineRequestResourceNow(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const std::string& url, const std::string& method);

// The render side's navigation check; true when the navigation is cancelled.
// `userGesture`: the user started it, as the engine reports (false where it
// cannot tell).
// A popup whose first address the check stopped (handed outside the game)
// closes itself: it would otherwise stay an empty window that keeps the loop
// running after the game's own window has closed.
bool EngineBeforeNavigation(BrowserImpl& browser, CefRefPtr<CefFrame> frame, const std::string& url,
                            cef_navigation_type_t type, bool isRedirect, bool userGesture = false);
// A frame's new document: makes its script context and tells the render side.
CefRefPtr<CefV8Context> EngineContextCreated(BrowserImpl& browser, CefRefPtr<CefFrame> frame);
// The frame's document goes: tells the render side and invalidates it.
void EngineContextReleased(BrowserImpl& browser, CefRefPtr<CefFrame> frame);
void EngineLoadStart(BrowserImpl& browser, CefRefPtr<CefFrame> frame);
void EngineLoadEnd(BrowserImpl& browser, CefRefPtr<CefFrame> frame, int httpStatus);
void EngineLoadError(BrowserImpl& browser, CefRefPtr<CefFrame> frame, cef_errorcode_t code,
                     const std::string& text, const std::string& url);
void EngineTitleChange(BrowserImpl& browser, const std::string& title);
void EngineAddressChange(BrowserImpl& browser, CefRefPtr<CefFrame> frame, const std::string& url);
// Console message; the runtime prints it when the display handler does not take it.
void EngineConsoleMessage(BrowserImpl& browser, cef_log_severity_t level,
                          const std::string& message, const std::string& source, int line);
// The level of a page's console function ("log", "info", "warn", "error",
// "debug"); any other word is the default level.
cef_log_severity_t ConsoleLevelOf(const std::string& function);
// Right-click: answers the model after the client's handler saw it.
CefRefPtr<CefMenuModel> EngineContextMenu(BrowserImpl& browser, CefRefPtr<CefFrame> frame, int x,
                                          int y, const std::string& linkUrl);
// The page entered or left its fullscreen. Tells the client's display handler.
void EngineFullscreenModeChange(BrowserImpl& browser, bool fullscreen);
// A key in the browser's window, before the page sees it: true when the
// client's keyboard handler took it (the page must not get it).
bool EnginePreKeyEvent(BrowserImpl& browser, const CefKeyEvent& event, CefEventHandle osEvent);
// The same key after the page left it: true when the client handled it.
bool EngineKeyEvent(BrowserImpl& browser, const CefKeyEvent& event, CefEventHandle osEvent);
// A popup (window.open, target=_blank): asks the client and creates the new
// browser with the same client; null when the client stopped it.
CefRefPtr<BrowserImpl> EnginePopup(BrowserImpl& opener, CefRefPtr<CefFrame> frame,
                                   const std::string& url, const std::string& frameName);
// The process of the browser's pages ended; the engine has released every
// document it held. Tells the client's request handler.
void EngineRenderProcessTerminated(BrowserImpl& browser, cef_termination_status_t status);
// The page or the window manager asks to close the window.
void EngineRequestClose(BrowserImpl& browser);

// The application given to CefInitialize (null before).
CefRefPtr<CefApp> CurrentApp();
Engine* CurrentEngine();
// Browsers not yet closed, in creation order.
std::vector<CefRefPtr<BrowserImpl>> OpenBrowsers();

}  // namespace quorel::runtime
