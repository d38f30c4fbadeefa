// The page bridge's transport on WebKitGTK (pagebridge/Transport.h): the
// bridge scheme's requests, the bridge world's script messages with a
// reply, the scripts every document runs first, and the GLib loop's idle turn.
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace quorel::runtime::webkitgtk {

class WebKitGtkEngine;
class WebKitGtkView;

namespace bridge {
// Registers the bridge scheme with the engine's web context (its requests go
// to `onRequest`, with the engine as its data, which hands them to
// ServeRequest), adds the two scripts to the engine's content manager with
// this run's new key, listens to the bridge world's messages and attaches the
// loop. After each message the engine runs the deliveries it sent
// (WebKitGtkEngine::RunDeliveries), so a call's answer can leave with the
// message's own dispatch.
void Install(WebKitGtkEngine& engine, WebKitURISchemeRequestCallback onRequest);
// Stops listening and detaches the loop.
void Uninstall(WebKitGtkEngine& engine);
// A request of the bridge scheme from the page of `view` (null when the web
// view is none of this engine's).
void ServeRequest(WebKitGtkView* view, WebKitURISchemeRequest* request);
}  // namespace bridge

}  // namespace quorel::runtime::webkitgtk
