// The windowed engine in a program built without the test hooks: no probe, no observer
// (the probe's switches were refused at start: core/TestHooks.h).
#include "webkitgtk/ViewObserver.h"

namespace quorel::runtime::webkitgtk {
void ConfigureTestHooks(CefRefPtr<CefCommandLine> /*commandLine*/) {}
}  // namespace quorel::runtime::webkitgtk
