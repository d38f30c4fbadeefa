// Thread checks for runtime callbacks.
//
// A callback that runs on the wrong thread is a programming error that would
// otherwise become a data race; it ends the program at once with a line that
// names the place.
#pragma once

#include "runtime/Types.h"

namespace quorel::runtime {
[[noreturn]] void WrongThread(const char* expected, const char* file, int line);
}  // namespace quorel::runtime

#define CEF_REQUIRE_UI_THREAD()                                                          \
  do {                                                                                   \
    if (!CefCurrentlyOn(TID_UI)) quorel::runtime::WrongThread("UI", __FILE__, __LINE__); \
  } while (0)
#define CEF_REQUIRE_IO_THREAD()                                                          \
  do {                                                                                   \
    if (!CefCurrentlyOn(TID_IO)) quorel::runtime::WrongThread("IO", __FILE__, __LINE__); \
  } while (0)
