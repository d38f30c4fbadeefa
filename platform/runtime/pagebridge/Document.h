// One document of one frame of a view, from its bridge script's first
// request until the document goes. Owned by its view's Documents.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pagebridge/Transport.h"
#include "runtime/Browser.h"
#include "runtime/V8.h"

namespace quorel::runtime::pagebridge {

// A synchronous call that came before the asynchronous messages the page
// sent ahead of it; it runs once they have.
struct ParkedCall {
  std::unique_ptr<Request> request;
  uint64_t after = 0;
  std::string body;
};

// A native function as the document was told of it when it was created:
// call frames name it, and their members, by index (BridgeFrame.h).
struct NativeFunction {
  CefString name;
  std::string utf8Name;  // for messages
  // The names of its call contract's members, in the contract's order.
  std::vector<CefString> members;
};

struct Document {
  std::string token;
  std::string framePath;
  CefRefPtr<CefFrame> frame;
  CefRefPtr<CefV8Context> context;
  // The native functions the document was told of, in the order it was told.
  std::vector<NativeFunction> functions;
  // Order of creation within the view; older documents go when a page commits.
  uint64_t sequence = 0;
  // Calls of page functions and releases of the runtime's hold on them, in
  // the order they happened, waiting for a reply to carry them (pieces of an events
  // frame, BridgeFrame.h).
  std::deque<std::string> events;
  // Page functions the runtime still holds; the page keeps a message out while this is positive.
  int liveFunctions = 0;
  // Replies of the page's script messages that the runtime still owes, oldest
  // first: the page's way back for calls of its functions.
  std::deque<std::unique_ptr<Reply>> replies;
  // A flush of events into a reply is scheduled.
  bool flushScheduled = false;
  // The page's asynchronous messages handled so far.
  uint64_t messagesSeen = 0;
  std::vector<ParkedCall> parked;
};

}  // namespace quorel::runtime::pagebridge
