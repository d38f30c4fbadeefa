// The headless engine: browsers without windows or a page renderer. Pages are
// the bytes their address answers; everything else (navigation checks,
// script contexts, menus, popups, closing) follows the windowed engine's
// order of events, so the system behaves the same on both.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/Engine.h"
#include "core/RuntimeCore.h"
#include "headless/HeadlessWindow.h"
#include "runtime/Headless.h"

namespace quorel::runtime::headless {

class HeadlessScript;

class HeadlessView : public BrowserView {
 public:
  HeadlessView(BrowserImpl& browser, std::unique_ptr<HeadlessWindow> window);

  // BrowserView
  HWND WindowHandle() override { return window_->Handle(); }
  void LoadUrl(CefRefPtr<CefFrame> frame, const std::string& url) override;
  void Reload() override;
  void LoadString(CefRefPtr<CefFrame> frame, const std::string& html,
                  const std::string& url) override;
  void ExitFullscreen() override { SetPageFullscreen(false); }
  void Destroy() override;

  // The page's requestFullscreen (true) or exitFullscreen (false); the window
  // shows fullscreen while the page or the system asks for it.
  void SetPageFullscreen(bool fullscreen);

  void Navigate(CefRefPtr<CefFrame> frame, const std::string& url, cef_navigation_type_t type,
                bool userGesture = false);
  WindowState Window() const {
    WindowState state = window_->State();
    state.fullscreen = state.fullscreen || pageFullscreen_;
    return state;
  }
  // The window manager's close button.
  void PressClose() { window_->PressClose(); }
  PageState Page(int64_t frame) const;
  NavigationOutcome LastNavigation(int64_t frame) const;

 private:
  void Commit(CefRefPtr<CefFrame> frame, const std::string& url, int status,
              const std::string& mimeType, std::string body);

  BrowserImpl& browser_;
  std::unique_ptr<HeadlessWindow> window_;
  std::map<int64_t, PageState> pages_;
  std::map<int64_t, NavigationOutcome> outcomes_;
  bool destroyed_ = false;
  bool pageFullscreen_ = false;
};

class HeadlessEngine : public Engine {
 public:
  HeadlessEngine();
  ~HeadlessEngine() override;

  const char* Name() const override { return "headless"; }
  bool Initialize(CefRefPtr<CefCommandLine> commandLine) override;
  void Run() override;
  void Quit() override;
  void Post(std::function<void()> task) override;
  void Shutdown() override;
  std::unique_ptr<BrowserView> CreateView(BrowserImpl& browser,
                                          const CefWindowInfo& windowInfo) override;
  void ContextInitialized() override;

  // UI thread.
  void RunUntilIdle();
  bool QuitRequested() const { return quitRequested_; }
  void RequestStarted() { ++requestsOut_; }
  void RequestFinished() { --requestsOut_; }

  static HeadlessEngine* Current();

 private:
  // Runs one task; false when none is queued.
  bool RunOne();
  bool Idle();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  int requestsOut_ = 0;
  bool quit_ = false;
  bool quitRequested_ = false;
  bool refuseWindows_ = false;
  std::string scriptPath_;
  std::unique_ptr<HeadlessScript> script_;
};

// The open browser with that identifier, and its view; null when none.
CefRefPtr<BrowserImpl> FindBrowser(int browser);
HeadlessView* ViewOf(int browser);

}  // namespace quorel::runtime::headless
