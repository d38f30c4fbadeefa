// Headless windows where there is no Win32: the stand-in window object behind
// platform/win32's HWND, holding what the runtime asked for.
#include <quorel/win32_icons.h>
#include <quorel/win32_window.h>

#include "core/RuntimeCore.h"
#include "headless/HeadlessWindow.h"

namespace quorel::runtime::headless {
namespace {

// The object is its own window handle: it derives from HWND__, so a change made through the handle
// lands in the base's fields, and State reads them back.
class StandInWindow : public HeadlessWindow, public HWND__ {
 public:
  StandInWindow(BrowserImpl& browser, const CefWindowInfo& windowInfo) : browser_(browser) {
    state_.title = windowInfo.window_name.ToString();
    state_.style = windowInfo.style;
    state_.exStyle = windowInfo.ex_style;
    state_.x = windowInfo.x;
    state_.y = windowInfo.y;
    state_.width = windowInfo.width;
    state_.height = windowInfo.height;
    // These base fields hold the current styles; the copies in state_ are replaced whenever State
    // is called.
    style = static_cast<LONG>(windowInfo.style);
    exStyle = static_cast<LONG>(windowInfo.ex_style);
    ShowMaximized((windowInfo.style & WS_MAXIMIZE) != 0);
  }

  HWND Handle() override { return this; }
  WindowState State() const override {
    WindowState state = state_;
    state.style = static_cast<DWORD>(style);
    state.exStyle = static_cast<DWORD>(exStyle);
    state.fullscreen = inFullscreen;
    return state;
  }
  void PressClose() override {
    // After Destroy the browser may be gone, so the reference is no longer used.
    if (!destroyed_) EngineRequestClose(browser_);
  }
  void Destroy() override { destroyed_ = true; }

  // HWND__
  void SetIcon(HICON icon) override {
    state_.icon = icon;
    // A new icon replaces the sizes of the last one.
    state_.iconSizes.clear();
    for (const auto& image : quorel::win32::IconImages(icon)) {
      state_.iconSizes.push_back(image.width);
    }
  }

 private:
  BrowserImpl& browser_;
  WindowState state_;
  bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<HeadlessWindow> MakeHeadlessWindow(BrowserImpl& browser,
                                                   const CefWindowInfo& windowInfo) {
  return std::make_unique<StandInWindow>(browser, windowInfo);
}

void WaitForWork(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 const std::function<bool()>& ready) {
  // Releases the lock while asleep and checks `ready` again after each wake.
  wake.wait(lock, ready);
}

// Nothing to do: WaitForWork sleeps only on the condition variable that posting notifies.
void WakeUiThread() {}

}  // namespace quorel::runtime::headless
