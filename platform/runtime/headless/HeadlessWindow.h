// The window of a headless browser, and the waiting of the headless loop.
//
// Where the system has a window system of its own the window is a real one:
// on Windows a top-level Win32 window (win32window/), whose messages the loop
// dispatches while it waits. Elsewhere it is a stand-in object behind the HWND
// of platform/win32 (HeadlessWindow_standin.cpp) and the loop waits on its
// condition variable alone.
//
// Threads: the UI thread, except WakeUiThread (any thread).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/Browser.h"
#include "runtime/Headless.h"

namespace quorel::runtime {
class BrowserImpl;
}

namespace quorel::runtime::headless {

class HeadlessWindow {
 public:
  virtual ~HeadlessWindow() = default;
  virtual HWND Handle() = 0;
  // What the window shows, read back from the window itself.
  virtual WindowState State() const = 0;
  // The window manager's close button: the close request reaches the browser
  // the way the window system delivers it.
  virtual void PressClose() = 0;
  // The browser is gone: the window goes too and calls nothing back.
  virtual void Destroy() = 0;
};

// The window of a new browser with the runtime's window parameters; null when
// the window system refuses it.
std::unique_ptr<HeadlessWindow> MakeHeadlessWindow(BrowserImpl& browser,
                                                   const CefWindowInfo& windowInfo);

// Waits, with `lock` held on entry and exit, until `ready` (checked under the
// lock) holds; window messages that arrive meanwhile are dispatched with the
// lock released. `wake` is the condition variable that posting notifies.
void WaitForWork(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 const std::function<bool()>& ready);
// Any thread, after changing what `ready` reads: wakes WaitForWork.
void WakeUiThread();

}  // namespace quorel::runtime::headless
