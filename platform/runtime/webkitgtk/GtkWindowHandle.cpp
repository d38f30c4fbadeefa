/*
 * Serves window calls made on an HWND by passing them to a GTK top-level window, turning icon
 * images into pixbufs and GDK monitor rectangles into RECTs. The methods share one window pointer,
 * set by Attach and cleared by Detach. While it is null, the setters do nothing, Maximized answers
 * false and the two area queries fall back to the base class. Setting an icon also reports it to
 * the view observer, when there is one.
 */
#include "webkitgtk/GtkWindowHandle.h"

#include <quorel/win32_icons.h>

#include <cstdio>
#include <string>

#include "runtime/Thread.h"
#include "webkitgtk/ViewObserver.h"

namespace quorel::runtime::webkitgtk {
namespace {

// "<side> #rrggbb": the largest image's side and the colour at its centre, which tells
// one game's icon from another's.
std::string LargestImageCentre(GList* pixbufs) {
  GdkPixbuf* largest = nullptr;
  for (GList* item = pixbufs; item; item = item->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(item->data);
    // Compares widths only; the first of equally wide images stays.
    if (!largest || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(largest)) largest = pixbuf;
  }
  // An empty list ends here too. The pixel arithmetic below takes one byte per channel, so other
  // depths are not sampled.
  if (!largest || gdk_pixbuf_get_bits_per_sample(largest) != 8) return "none";
  const int x = gdk_pixbuf_get_width(largest) / 2;
  const int y = gdk_pixbuf_get_height(largest) / 2;
  // Rows may be padded, so the row offset uses the rowstride, not width times channels. A 32x32
  // RGBA image with rowstride 128 is read at 16 * 128 + 16 * 4 = 2112.
  const guchar* pixel = gdk_pixbuf_read_pixels(largest) +
                        static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(largest) +
                        static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(largest);
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", pixel[0], pixel[1], pixel[2]);
  return std::to_string(gdk_pixbuf_get_width(largest)) + " " + colour;
}

// The monitor the window is on; the primary one before the window is
// realised. Null without a display.
GdkMonitor* MonitorOf(GtkWindow* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : nullptr;
  if (!display) return nullptr;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // Some displays, such as Wayland ones, name no primary monitor; the first one then stands in.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// GDK gives a corner and a size, RECT two corners: x 1920 with width 1280 gives left 1920, right
// 3200.
RECT AsRect(const GdkRectangle& area) {
  return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

}  // namespace

void GtkWindowHandle::SetIcon(HICON icon) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  GList* pixbufs = nullptr;
  for (const auto& image : quorel::win32::IconImages(icon)) {
    if (!image.data || image.size == 0) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool ok = gdk_pixbuf_loader_write(loader, image.data, image.size, nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf, so the list takes a reference that outlives the unref below.
    if (pixbuf) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (ViewObserver* observer = Observer()) {
    observer->WindowIcon(g_list_length(pixbufs), LargestImageCentre(pixbufs));
  }
  gtk_window_set_icon_list(window_, pixbufs);
  // GTK holds its own references to the icons, so the list and its references are released here.
  g_list_free_full(pixbufs, g_object_unref);
}

RECT GtkWindowHandle::MonitorArea() const {
  CEF_REQUIRE_UI_THREAD();
  GdkMonitor* monitor = MonitorOf(window_);
  if (!monitor) return HWND__::MonitorArea();
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return AsRect(area);
}

RECT GtkWindowHandle::WorkArea() const {
  CEF_REQUIRE_UI_THREAD();
  GdkMonitor* monitor = MonitorOf(window_);
  if (!monitor) return HWND__::WorkArea();
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return AsRect(area);
}

bool GtkWindowHandle::Maximized() const {
  CEF_REQUIRE_UI_THREAD();
  // GTK learns the state from the window system, so this can lag behind a ShowMaximized just made.
  return window_ && gtk_window_is_maximized(window_);
}

void GtkWindowHandle::ShowMaximized(bool maximized) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  if (maximized) {
    gtk_window_maximize(window_);
  } else {
    gtk_window_unmaximize(window_);
  }
}

void GtkWindowHandle::ShowFullscreen(bool fullscreen) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

}  // namespace quorel::runtime::webkitgtk
