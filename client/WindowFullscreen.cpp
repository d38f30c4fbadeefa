#include "client/WindowFullscreen.h"

bool WindowFullscreen::Enter(HWND window) {
  if (!window || IsFullscreen(window)) return false;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetWindowPlacement(window, &placement) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return false;
  }
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  // The maximised mark goes with the frame: a window still marked maximised
  // is sized by the window manager, not by the SetWindowPos below (Wine's X11
  // driver then sends only the move and takes the old size back from the X
  // server). The saved placement brings the maximised state back.
  SetWindowLongW(window, GWL_STYLE, style & ~(WS_OVERLAPPEDWINDOW | WS_MAXIMIZE));
  const RECT& area = monitor.rcMonitor;
  SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
               area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  window_ = window;
  savedStyle_ = style;
  savedPlacement_ = placement;
  return true;
}

bool WindowFullscreen::Leave(HWND window) {
  if (!IsFullscreen(window)) return false;
  window_ = nullptr;
  // Without the maximised mark, so that a maximised placement maximises the
  // window again (to the size of its frame) rather than finding it so already.
  SetWindowLongW(window, GWL_STYLE, savedStyle_ & ~WS_MAXIMIZE);
  SetWindowPlacement(window, &savedPlacement_);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  return true;
}
