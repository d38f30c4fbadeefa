// Window frames and placements over the engine's window (quorel/win32_window.h):
// the style is kept here, and the toolkit is asked to show what a Win32
// window would after SetWindowPos and SetWindowPlacement.
#include <quorel/win32_window.h>
#include <windows.h>

namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One bit is enough. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a style with just a
// border counts as framed too.
bool Framed(LONG style) {
  return (style & (WS_CAPTION | WS_THICKFRAME)) != 0;
}

// Sets the last error itself, so a caller has only to return its own failure value.
bool Known(HWND window) {
  if (window) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  if (!Known(hWnd)) return 0;
  if (nIndex == GWL_STYLE) return hWnd->style;
  if (nIndex == GWL_EXSTYLE) return hWnd->exStyle;
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  if (!Known(hWnd)) return 0;
  LONG* slot = nIndex == GWL_STYLE     ? &hWnd->style
               : nIndex == GWL_EXSTYLE ? &hWnd->exStyle
                                       : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // The old value may itself be 0, the same as the failure result. The last error is not cleared
  // on success, so a caller that must tell them apart clears it first.
  const LONG before = *slot;
  *slot = dwNewLong;
  return before;
}

BOOL WINAPI GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl) {
  if (!Known(hWnd)) return FALSE;
  if (!lpwndpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpwndpl = WINDOWPLACEMENT{};
  lpwndpl->length = sizeof(WINDOWPLACEMENT);
  // Read from the window, not from WS_MAXIMIZE in the kept style, which SetWindowLongW can change
  // without maximizing anything.
  lpwndpl->showCmd = hWnd->Maximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  return TRUE;
}

BOOL WINAPI SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl) {
  if (!Known(hWnd)) return FALSE;
  if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Fullscreen ends first, so the comparison below asks for the maximized state of a window that
  // has already left it.
  if (hWnd->inFullscreen) {
    hWnd->inFullscreen = false;
    hWnd->ShowFullscreen(false);
  }
  const bool maximized = lpwndpl->showCmd == SW_SHOWMAXIMIZED;
  if (maximized != hWnd->Maximized()) hWnd->ShowMaximized(maximized);
  // As on Win32, the style's WS_MAXIMIZE tells the placement's state.
  hWnd->style = maximized ? (hWnd->style | WS_MAXIMIZE) : (hWnd->style & ~WS_MAXIMIZE);
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND /*hWndInsertAfter*/, int X, int Y, int cx, int cy,
                         UINT uFlags) {
  if (!Known(hWnd)) return FALSE;
  if ((uFlags & SWP_NOMOVE) && (uFlags & SWP_NOSIZE)) return TRUE;
  const RECT wanted{X, Y, X + cx, Y + cy};
  // Fullscreen needs both a position and a size, no frame, and exactly the monitor's rectangle. On
  // a monitor of 0,0 to 1920,1080, the call (0, 0, 1920, 1080) enters it once SetWindowLongW has
  // taken the frame bits off; with WS_CAPTION still set, the same call leaves it.
  const bool fullscreen = !(uFlags & (SWP_NOMOVE | SWP_NOSIZE)) && !Framed(hWnd->style) &&
                          SameRect(wanted, hWnd->MonitorArea());
  if (fullscreen != hWnd->inFullscreen) {
    hWnd->inFullscreen = fullscreen;
    hWnd->ShowFullscreen(fullscreen);
  }
  return TRUE;
}

// The window doubles as its own monitor handle, which GetMonitorInfoW casts back. A null window
// gives a null monitor, refused there.
HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD /*dwFlags*/) {
  return reinterpret_cast<HMONITOR>(hwnd);
}

BOOL WINAPI GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  if (!hMonitor || !lpmi || lpmi->cbSize != sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const HWND window = reinterpret_cast<HWND>(hMonitor);
  lpmi->rcMonitor = window->MonitorArea();
  lpmi->rcWork = window->WorkArea();
  lpmi->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}
