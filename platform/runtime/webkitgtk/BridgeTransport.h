// The page bridge's transport on WebKitGTK (pagebridge/Transport.h): the
// bridge scheme's requests, the bridge world's script messages with a
// reply, the scripts every document runs first, and the GLib loop's idle turn.
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace quorel::runtime::webkitgtk {

class WebKitGtkView;

namespace bridge {
// Registers the bridge scheme with `context` (its requests go to `onRequest`,
// which hands them to ServeRequest), adds the two scripts to `contentManager`
// with this run's new key, listens to the bridge world's messages and
// attaches the loop.
void Install(WebKitWebContext* context, WebKitUserContentManager* contentManager,
             WebKitURISchemeRequestCallback onRequest, gpointer data);
// Stops listening and detaches the loop.
void Uninstall(WebKitUserContentManager* contentManager);
// A request of the bridge scheme from the page of `view` (null when the web
// view is none of this engine's).
void ServeRequest(WebKitGtkView* view, WebKitURISchemeRequest* request);
}  // namespace bridge

}  // namespace quorel::runtime::webkitgtk
