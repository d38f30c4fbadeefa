// The page bridge: how the pages of a windowed engine talk to the runtime.
// The engine carries its messages (Transport.h); everything else is here.
//
// Every document gets two small scripts before its own scripts run: the page
// script (PageScript.js) in the page's world, which defines the native
// functions, and the bridge script (BridgeScript.js) in a script world of its
// own (kWorld), which alone talks to the engine and relays the page script's
// calls. The page's scripts cannot forge what the bridge sends: the message
// handler exists only in the bridge's world, and every request and message
// carries a key the engine makes at start and writes into the bridge
// script's text; what lacks it is refused unread (one line says so per
// view). Two ways lead from the bridge script to the engine:
//
// - Synchronous requests of a private URL scheme, for what must be answered
//   before the page's script goes on: a document's script context and its
//   native functions exist before the page's first script ("created"), and a
//   native call whose return value only the runtime knows is made there
//   ("call").
// - Asynchronous script messages with a reply, one crossing each way. A
//   native function that keeps a call contract (CefV8CallContract: the
//   message router's query function, whose value is the context's request
//   counter) is answered by the page script itself for every call the
//   contract covers; the call travels as a message and the engine runs it
//   from the loop, checking that the function answered what the page was
//   told. The replies of these messages carry the calls of page functions
//   (the router's onSuccess and onFailure) back: each owed reply is answered
//   with the events gathered when the loop comes round, and while the
//   runtime still holds page functions the page keeps one message out.
//   A synchronous call that overtook messages sent before it waits for them.
//
// Cancels. The router's render side runs here in the UI process and takes a
// query's answer before the page has seen it, while a cancel made straight
// after the query in the same task must still win (true, and no callback of
// the query runs). The cancel function's contract (CefV8CallContract::cancels)
// names the query function: the page script keeps, for each of its calls, the
// handles of the functions it passed, and counts the call going until the
// runtime lets go of them. Those releases travel among the calls, in the
// order they happened; the runtime lets go right after the callback that
// ended the query, so the page counts the query ended just before that
// callback runs. A cancel of a query still going in the page is answered
// there: true, its callbacks are dropped at once (an answer already on its
// way finds nothing to call), and the cancel goes to the runtime as a message
// after the query's, where the router ends the query and tells the browser
// side, or finds it answered already. Any other cancel goes the synchronous
// way and answers what the router answers.
//
// Callbacks travel in replies rather than as scripts the engine evaluates:
// an engine's script evaluation commonly reaches only the main frame, while
// a reply reaches exactly the document that sent the message, whatever its
// frame, and costs no script compilation. The events a batch of the
// engine's tasks gives a page go out at the batch's end (TaskBatch), so a
// query's answer and the release of its callbacks share one reply.
//
// The common messages (a call a contract covers, a poll) and the replies
// that carry events are compact frames (BridgeFrame.h): strings travel as
// counted runs of their own text, with no escaping on either side and no
// JSON tree between the page and the script values. Everything else is a
// JSON text (BridgeJson.h). Script engines' own string conversions commonly
// cut a text at U+0000 or at the first unpaired surrogate; so a string that
// holds either crosses, in a frame too, as JSON.stringify's text, whose
// escapes hold every UTF-16 unit, read and written by the bridge's own JSON
// code.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pagebridge/Document.h"
#include "pagebridge/Documents.h"
#include "pagebridge/Transport.h"

namespace quorel::runtime::pagebridge {

// The scheme of the page bridge; registered secure and CORS-enabled so
// documents of every origin may call it.
inline constexpr const char* kScheme = "quorel-bridge";
// The name of the bridge's script message handler (window.webkit.messageHandlers
// of the bridge's world only).
inline constexpr const char* kMessageHandler = "quorelBridge";
// The script world of the bridge script.
inline constexpr const char* kWorld = "quorel-bridge";
// The largest request the bridge reads. It holds a save as large as the
// local cloud's file limit (100 MiB) with room for the JSON around it; a
// larger call is answered as refused without being read, and the page
// script fails it through its failure callback.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{128} * 1024 * 1024;
// The scripts every document runs first (built from PageScript.js and BridgeScript.js).
const char* PageScript();
const char* BridgeScript();
// Makes the key of this run (UI thread, once at start) and answers the bridge
// script's text with it written in.
std::string BridgeScriptWithNewKey();
// The key of this run (empty before BridgeScriptWithNewKey).
const std::string& Key();
// A request of the bridge scheme from a page of the view that owns `documents`.
void HandleRequest(Documents& documents, std::unique_ptr<Request> request);
// A script message of the bridge's handler (kMessageHandler) from any view's
// page: its text, or nullopt when the message is no string.
void HandleMessage(std::optional<std::string_view> text, std::unique_ptr<Reply> reply);
// A batch of the engine's posted tasks (a process message's delivery among
// them): the events the batch gave the pages are flushed at its end, in the
// same turn of the loop, rather than one turn later.
class TaskBatch {
 public:
  TaskBatch();
  ~TaskBatch();
  TaskBatch(const TaskBatch&) = delete;
  TaskBatch& operator=(const TaskBatch&) = delete;
};
// The document is gone: what the runtime still owes it is answered as gone.
void DocumentGone(Document& document);

}  // namespace quorel::runtime::pagebridge
