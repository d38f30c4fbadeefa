// The HWND of one top-level window of the windowed engine.
//
// Threads: UI thread only.
#pragma once

#include <windows.h>

#include <gtk/gtk.h>
#include <quorel/win32_window.h>

namespace quorel::runtime::webkitgtk {

// Handles stay valid for the life of the process (SetClassLongW may be called
// on a handle whose window is gone), so the engine keeps every one it made
// and only forgets their GTK windows.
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
