// The seam between the engine-neutral runtime and one engine.
//
// The core owns browsers, frames, script contexts, scheme registrations, the
// IO thread and the delivery of process messages; an engine owns windows,
// pages and its message loop, and reports what happens in them through the
// Engine* functions of RuntimeCore.h. Engines are headless/ and webkitgtk/;
// EngineTable.h lists those built.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/App.h"
#include "runtime/Browser.h"

namespace quorel::runtime {

class BrowserImpl;

// The engine's part of one browser: its window and its pages. UI thread.
class BrowserView {
 public:
  virtual ~BrowserView() = default;
  virtual HWND WindowHandle() = 0;
  // Start a navigation of a frame; the engine calls EngineBeforeNavigation
  // (which may cancel it) before anything else happens.
  virtual void LoadUrl(CefRefPtr<CefFrame> frame, const std::string& url) = 0;
  // Load the main frame's page again, in place; its navigation is checked
  // like any other.
  virtual void Reload() = 0;
  // Show a page under an address, without a navigation check.
  virtual void LoadString(CefRefPtr<CefFrame> frame, const std::string& html,
                          const std::string& url) = 0;
  // End the page's fullscreen, if it has one; the engine calls
  // EngineFullscreenModeChange once it has ended.
  virtual void ExitFullscreen() = 0;
  // Destroy the window. The core has already told the client; the engine must
  // not call back into the browser afterwards.
  virtual void Destroy() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* Name() const = 0;
  // Main thread, before anything else. False when the engine cannot run
  // (no display, say).
  virtual bool Initialize(CefRefPtr<CefCommandLine> commandLine) = 0;
  // Main thread: run tasks until Quit.
  virtual void Run() = 0;
  // UI thread.
  virtual void Quit() = 0;
  // Any thread: run the task on the UI thread, later, in posting order.
  virtual void Post(std::function<void()> task) = 0;
  // Any thread: like Post, for the delivery of a process message. An engine
  // may run deliveries as soon as the engine's own callback that sent them
  // returns, before its loop turns, when nothing else posted waits before them.
  virtual void PostDelivery(std::function<void()> delivery) { Post(std::move(delivery)); }
  // Main thread, after Run returned.
  virtual void Shutdown() = 0;
  // UI thread: make the window and the view of a new browser; null when that
  // is not possible. The browser is fully set up (client, main frame) and the
  // engine starts its first navigation itself once the core asks with LoadUrl.
  virtual std::unique_ptr<BrowserView> CreateView(BrowserImpl& browser,
                                                  const CefWindowInfo& windowInfo) = 0;
  // UI thread: a scheme factory was registered (the engine may need to tell
  // its web engine about the scheme).
  virtual void SchemeRegistered(const std::string& /*scheme*/) {}
  // UI thread: the context is ready and OnContextInitialized has run.
  virtual void ContextInitialized() {}
};

}  // namespace quorel::runtime
