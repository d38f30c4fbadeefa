// The page bridge: how the pages of the windowed engine talk to the runtime.
//
// Every document gets a small script (PageScript.js) before its own scripts
// run. It reaches the engine through a private URL scheme with synchronous
// requests, so a document's script context and its native functions exist
// before the page's first script, and a native call answers its return value
// at once. Callbacks into the page travel back on a long-poll request of the
// same scheme. Every message is a JSON text (BridgeJson.h).
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>

#include "webkitgtk/Document.h"

namespace quorel::runtime::webkitgtk {

class WebKitGtkView;

namespace bridge {
// The scheme of the page bridge; registered secure and CORS-enabled so
// documents of every origin may call it.
inline constexpr const char* kScheme = "quorel-bridge";
// The largest request the bridge reads. It holds a save as large as the
// local cloud's file limit (100 MiB) with room for the JSON around it; a
// larger call is answered as refused without being read, and the page
// script fails it through its failure callback.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{128} * 1024 * 1024;
// The script every document runs first (built from PageScript.js).
const char* PageScript();
// A request of the bridge scheme from a view's page.
void HandleRequest(WebKitGtkView& view, WebKitURISchemeRequest* request);
// Answers the page's pending poll of a document, when it has one and something to say.
void WakePoll(Document& document, bool force);
}  // namespace bridge

}  // namespace quorel::runtime::webkitgtk
