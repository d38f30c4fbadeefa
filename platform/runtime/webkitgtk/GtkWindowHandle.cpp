#include "webkitgtk/GtkWindowHandle.h"

#include <quorel/win32_icons.h>

#include "runtime/Thread.h"
#include "webkitgtk/ViewObserver.h"

namespace quorel::runtime::webkitgtk {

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
    if (pixbuf) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (ViewObserver* observer = Observer()) observer->WindowIcon(g_list_length(pixbufs));
  gtk_window_set_icon_list(window_, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace quorel::runtime::webkitgtk
