// What an engine gives the page bridge: the two ways a document's bridge
// script reaches the runtime, and a turn of its loop.
//
// An engine that serves pages through the bridge (PageBridge.h):
// - runs PageScript() in every document's page world and the text of
//   BridgeScriptWithNewKey() in a script world of its own (kWorld), both
//   before the document's own scripts;
// - serves the scheme kScheme (secure, CORS-enabled) by wrapping each request
//   in a Request and handing it to HandleRequest with the view's Documents;
// - hands every script message of the handler kMessageHandler (of the
//   bridge's world only) to HandleMessage, its reply wrapped in a Reply;
// - holds a TaskBatch while it runs a batch of its posted tasks;
// - attaches a Loop for as long as it runs.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorel::runtime::pagebridge {

enum class BodyRead { kRead, kOverCap, kUnreadable };

// A synchronous request of the bridge scheme from one view's document. It is
// finished exactly once, by FinishJson or FinishError; destroying it lets go
// of the engine's request.
class Request {
 public:
  virtual ~Request() = default;
  // The request's path ("/created", "/call", ...).
  virtual std::string Path() const = 0;
  // Appends the request's body to `body` (empty for a request without one),
  // up to `cap` bytes: a page cannot make the UI process copy more than that
  // for one request. `body` is emptied when the cap is passed or the body
  // cannot be read.
  virtual BodyRead ReadBody(std::string& body, std::size_t cap) = 0;
  // Status 200, a JSON text, readable by documents of every origin.
  virtual void FinishJson(const std::string& json) = 0;
  // A failed request: the page's fetch fails with this text.
  virtual void FinishError(const char* text) = 0;
};

// The reply of one script message: the way back to exactly the document that
// sent it, whatever its frame.
class Reply {
 public:
  virtual ~Reply() = default;
  // Answers the message with a JSON text or a frame, given to the page as a string; once.
  virtual void Answer(const std::string& json) = 0;
};

// The engine's loop.
class Loop {
 public:
  virtual ~Loop() = default;
  // Runs the task once from the loop, after what is ready to run now, at the
  // priority of the engine's posted tasks.
  virtual void WhenIdle(std::function<void()> task) = 0;
};

// The loop the bridge schedules its flushes on; null detaches it (no flush
// is scheduled then, and one scheduled already does nothing).
void AttachLoop(Loop* loop);

}  // namespace quorel::runtime::pagebridge
