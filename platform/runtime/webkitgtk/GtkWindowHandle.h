// The HWND of one top-level window of the windowed engine.
//
// Threads: UI thread only.
#pragma once

#include <windows.h>

#include <gtk/gtk.h>
#include <quorel/win32_window.h>

namespace quorel::runtime::webkitgtk {

// Each view owns its handle, which goes with the view: a handle kept past its
// window no longer resolves (IsWindow, SetClassLongW answer that it is gone).
class GtkWindowHandle : public HWND__ {
 public:
  void SetIcon(HICON icon) override;
  RECT MonitorArea() const override;
  RECT WorkArea() const override;
  bool Maximized() const override;
  void ShowMaximized(bool maximized) override;
  void ShowFullscreen(bool fullscreen) override;
  void Attach(GtkWindow* window) { window_ = window; }
  void Detach() { window_ = nullptr; }

 private:
  GtkWindow* window_ = nullptr;
};

}  // namespace quorel::runtime::webkitgtk
