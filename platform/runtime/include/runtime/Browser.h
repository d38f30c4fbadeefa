// Browsers, their frames and their windows.
//
// Threads: everything here runs on the UI thread, except GetIdentifier,
// IsSame and the frame's name and identifier, which any thread may read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/Base.h"
#include "runtime/ProcessMessage.h"
#include "runtime/String.h"
#include "runtime/Types.h"

class CefBrowser;
class CefClient;
class CefV8Context;

namespace quorel::runtime {
class BrowserView;
class BrowserImpl;
}  // namespace quorel::runtime

// Parameters of a browser's top-level window.
class CefWindowInfo {
 public:
  // A top-level window with no parent: an overlapped, visible window that
  // clips its children and siblings, placed by the window manager.
  void SetAsPopup(HWND parent, const CefString& windowName);

  CefString window_name;
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  HWND parent_window = nullptr;
  void* menu = nullptr;
  int windowless_rendering_enabled = 0;
};

// Per-browser settings. Every field's default leaves the engine's own choice.
struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
  int javascript_close_windows = 0;
};

class CefRequestContext : public virtual CefBase {};

class CefFrame : public virtual CefBase {
 public:
  bool IsValid() const;
  bool IsMain() const { return parent_ == nullptr; }
  int64_t GetIdentifier() const { return identifier_; }
  CefString GetName() const { return name_; }
  CefString GetURL() const { return url_; }
  CefRefPtr<CefFrame> GetParent() const { return parent_; }
  CefRefPtr<CefBrowser> GetBrowser() const;
  // Starts a navigation of this frame (asynchronous).
  void LoadURL(const CefString& url);
  // Shows the page text under the given address, without a navigation check.
  void LoadString(const CefString& stringVal, const CefString& url);
  // The render side's script context of the frame's current document.
  CefRefPtr<CefV8Context> GetV8Context() const { return context_; }

  // Engines.
  CefFrame(quorel::runtime::BrowserImpl* browser, CefRefPtr<CefFrame> parent, int64_t identifier,
           const CefString& name);
  void SetURL(const CefString& url) { url_ = url; }
  void SetV8Context(CefRefPtr<CefV8Context> context) { context_ = context; }
  void Detach() { browser_ = nullptr; }

 private:
  quorel::runtime::BrowserImpl* browser_;
  CefRefPtr<CefFrame> parent_;
  int64_t identifier_;
  CefString name_;
  CefString url_;
  CefRefPtr<CefV8Context> context_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefFrame);
};

class CefBrowserHost : public virtual CefBase {
 public:
  // Creates a browser with its window and starts loading `url`. The client's
  // OnAfterCreated has run when this returns. Null when no window could be
  // made (no runtime context, no display).
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                 CefRefPtr<CefClient> client, const CefString& url,
                                                 const CefBrowserSettings& settings,
                                                 CefRefPtr<CefRequestContext> requestContext);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Asks the client (DoClose) unless forced, then closes the window.
  virtual void CloseBrowser(bool forceClose) = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // Ends the page's fullscreen as document.exitFullscreen() would (the
  // display handler hears OnFullscreenModeChange); nothing when the page is
  // not fullscreen. `willCauseResize`: the window changes size with it.
  virtual void ExitFullscreen(bool willCauseResize) = 0;
};

class CefBrowser : public virtual CefBase {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual std::vector<int64_t> GetFrameIdentifiers() = 0;
  // Loads the main frame's page again, in place (no new history entry).
  virtual void Reload() = 0;
  // Copies the message and delivers it later on the other side: PID_BROWSER
  // reaches the client's OnProcessMessageReceived, PID_RENDERER the render
  // process handler's. False when the browser has closed.
  virtual bool SendProcessMessage(CefProcessId targetProcess,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};
