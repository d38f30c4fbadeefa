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

// A reply of the page's script message that the runtime still owes: the
// page's way back for calls of its functions (holds references).
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

// A synchronous call that came before the asynchronous messages the page
// sent ahead of it; it runs once they have (holds a reference).
struct ParkedCall {
  WebKitURISchemeRequest* request = nullptr;
  uint64_t after = 0;
  std::string body;
};

struct Document {
  std::string token;
  std::string framePath;
  CefRefPtr<CefFrame> frame;
  CefRefPtr<CefV8Context> context;
  // Order of creation within the view; older documents go when a page commits.
  uint64_t sequence = 0;
  // Calls of page functions and releases of the runtime's hold on them, in
  // the order they happened, waiting for a reply to carry them (JSON texts).
  std::deque<std::string> events;
  // Page functions the runtime still holds; the page keeps a message out while this is positive.
  int liveFunctions = 0;
  // Replies owed to the page, oldest first.
  std::deque<PendingReply> replies;
  // A flush of events into a reply is scheduled.
  bool flushScheduled = false;
  // The page's asynchronous messages handled so far.
  uint64_t messagesSeen = 0;
  std::vector<ParkedCall> parked;
};

}  // namespace quorel::runtime::webkitgtk
