// What a window handle is behind the stand-in <windows.h>: an engine's window
// object. An engine's window class derives from HWND__ and hands out `this` as
// the HWND, so SetClassLongW can reach the window.
#pragma once

#include <windows.h>

struct HWND__ {
  virtual ~HWND__() = default;

  // UI thread, from SetClassLongW(GCL_HICON). Show `icon` as the window's
  // icon; its images come from quorel::win32::IconImages. A null icon means
  // none. The handle stays valid for the life of the process.
  virtual void SetIcon(HICON icon) = 0;

  // The value SetClassLongW(GCL_HICON) set last; kept with the window so the
  // previous value can be answered. Only SetClassLongW changes it.
  LONG class_icon_value = 0;
};
