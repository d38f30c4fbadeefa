// Downloads the page starts, on the windowed engine: WebKit's transfers of
// blob:, data: and web content, the runtime's own for its schemes (WebKit's
// network side does not know them), and the save dialog.
//
// Threads: UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quorel::runtime::webkitgtk::downloads {

// Every download of the context's views goes through the client's handler.
void Watch(WebKitWebContext* context);

// Content the page made itself (blob: and data: addresses): a navigation to
// it is a download, never a navigation of the game's window, and never an
// address for the navigation check to send outside.
bool IsPageContent(const std::string& url);

}  // namespace quorel::runtime::webkitgtk::downloads
