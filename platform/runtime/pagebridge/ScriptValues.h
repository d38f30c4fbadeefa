// Script values and the page's JSON values, each way. Strings keep every
// UTF-16 unit; a page function the page passes (an object of one member
// "__quorelFunction", its handle) becomes a runtime function whose calls go
// back to the page as events of its document (PageEvents.h).
//
// Threads: UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pagebridge/BridgeFrame.h"
#include "pagebridge/BridgeJson.h"
#include "pagebridge/Document.h"
#include "runtime/V8.h"

namespace quorel::runtime::pagebridge {

// Writes a script value as JSON for the page. Functions of the runtime
// cannot cross over and become null, as does what nests deeper than the
// bridge's JSON.
void AppendValue(std::string& out, const CefRefPtr<CefV8Value>& value, int depth);
// Writes a script value as a value of an events frame (BridgeFrame.h):
// strings without JSON's escapes, what is no string or number as JSON.
void AppendEventValue(std::string& out, const CefRefPtr<CefV8Value>& value);
// The one object of a call frame's members, in their order, as a script
// value, named by the function's contract; null when a member's index is no
// member of the contract.
CefRefPtr<CefV8Value> DecodeMembers(std::vector<frame::Member>& members,
                                    const std::vector<CefString>& names,
                                    const std::shared_ptr<Document>& document);
// The script value of a JSON value of the page's document.
CefRefPtr<CefV8Value> Decode(const json::Value& value, const std::shared_ptr<Document>& document,
                             int depth);

}  // namespace quorel::runtime::pagebridge
