// One document of one frame of a windowed view, from its bridge script's
// first request until the document goes. Owned by its view.
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "runtime/Browser.h"
#include "runtime/V8.h"

namespace quorel::runtime::webkitgtk {

struct Document {
  std::string token;
  std::string framePath;
  CefRefPtr<CefFrame> frame;
  CefRefPtr<CefV8Context> context;
  // Order of creation within the view; older documents go when a page commits.
  uint64_t sequence = 0;
  // Calls of page functions waiting for the page's next poll (JSON texts).
  std::deque<std::string> events;
  // Handles of page functions the runtime no longer holds.
  std::vector<int64_t> releasedHandles;
  // Page functions the runtime still holds; the page polls while this is positive.
  int liveFunctions = 0;
  // The page's poll request, answered when events arrive (holds a reference).
  WebKitURISchemeRequest* pendingPoll = nullptr;
};

}  // namespace quorel::runtime::webkitgtk
