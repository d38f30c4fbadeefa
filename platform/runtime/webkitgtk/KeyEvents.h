// GTK's key events in the runtime's form.
//
// Threads: any (no state).
#pragma once

#include <gtk/gtk.h>

#include "runtime/Runtime.h"

namespace quorel::runtime::webkitgtk {

// The Windows virtual-key code, the modifiers and the kind of a GDK key
// event. Keys with no virtual-key code here answer windows_key_code 0.
CefKeyEvent ToKeyEvent(const GdkEventKey& key);

}  // namespace quorel::runtime::webkitgtk
