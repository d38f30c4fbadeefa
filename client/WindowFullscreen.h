// Borderless fullscreen of a top-level window and back, the Win32 way: the
// placement and style are kept, the frame goes and the window covers its
// monitor; leaving puts the style and placement back.
//
// Threads: UI thread only.
#pragma once

#include <windows.h>

class WindowFullscreen {
 public:
  // Each answers false, changing nothing, when the window refuses a step
  // (the handle is gone, the monitor cannot be read).
  bool Enter(HWND window);
  bool Leave(HWND window);
  bool Toggle(HWND window) { return IsFullscreen(window) ? Leave(window) : Enter(window); }
  // True between an Enter and a Leave of this window.
  bool IsFullscreen(HWND window) const { return window && window == window_; }

 private:
  HWND window_ = nullptr;
  LONG savedStyle_ = 0;
  WINDOWPLACEMENT savedPlacement_{};
};
