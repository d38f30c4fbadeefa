// What a window handle is behind the stand-in <windows.h>: an engine's window
// object. An engine's window class derives from HWND__ and hands out `this` as
// the HWND, so SetClassLongW can reach the window.
//
// As on Windows, the icon SetClassLongW(GCL_HICON) gives belongs to the
// window class: every window of the class shows it, those open at the call
// and those made later. The stand-in keeps the windows of each class; the
// code that makes a window calls quorel::win32::ShowClassIcon once it can
// take SetIcon, which is when Windows would draw a new window's class icon.
#pragma once

#include <windows.h>

#include <string>

struct HWND__ {
  // The window joins its class (the runtime's browser windows share one) for
  // its whole life. UI thread.
  HWND__();
  explicit HWND__(std::string windowClass);
  HWND__(const HWND__&) = delete;
  HWND__& operator=(const HWND__&) = delete;
  virtual ~HWND__();

  // UI thread, from SetClassLongW(GCL_HICON) and ShowClassIcon. Show `icon`
  // as the window's icon; its images come from quorel::win32::IconImages. A
  // null icon means none.
  virtual void SetIcon(HICON icon) = 0;

  const std::string& WindowClass() const { return window_class_; }

  // The window calls of Window.cpp (UI thread). The toolkit's window shows
  // the frame and placement they ask for; the defaults suit a window no
  // toolkit shows: a 1920x1080 monitor at the origin, nothing drawn.
  virtual RECT MonitorArea() const { return RECT{0, 0, 1920, 1080}; }
  virtual RECT WorkArea() const { return MonitorArea(); }
  virtual bool Maximized() const { return maximized_; }
  virtual void ShowMaximized(bool maximized) { maximized_ = maximized; }
  virtual void ShowFullscreen(bool fullscreen) { (void)fullscreen; }

  // What the window calls keep: the style and extended style the engine made
  // the window with, then the ones SetWindowLongW set; whether SetWindowPos
  // made it fullscreen.
  LONG style = 0;
  LONG exStyle = 0;
  bool inFullscreen = false;

 private:
  std::string window_class_;
  bool maximized_ = false;
};

namespace quorel::win32 {

// The class of the runtime's browser windows.
inline constexpr char kBrowserWindowClass[] = "QuorelBrowserWindow";

// UI thread, right after a window was made: the window shows its class's
// icon when SetClassLongW gave the class one; otherwise nothing happens.
void ShowClassIcon(HWND window);

}  // namespace quorel::win32
