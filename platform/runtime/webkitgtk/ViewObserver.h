// What the windowed engine's views do, for whoever watches them: the test build's
// probe (Probe.h) installs an observer; the game runs with none, and the views
// call nothing then.
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

#include "runtime/CommandLine.h"

namespace quorel::runtime::webkitgtk {

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  // A window got its icon, made of `images` images; `largestCentre` is "<side> #rrggbb",
  // the largest image's side and the colour at its centre, which tells one game's icon
  // from another's.
  virtual void WindowIcon(unsigned images, const std::string& largestCentre) = 0;
  // A window with this title is about to go.
  virtual void WindowClosing(const std::string& title) = 0;
  // The main frame's load ended with `status`, before the client hears of it.
  virtual void LoadEnded(int status, const std::string& url) = 0;
  // After the client heard of the end, with the view still open. `ownPage` tells a page
  // the runtime showed itself (LoadString) from one the page loaded.
  virtual void PageSettled(WebKitWebView* webView, bool popup, bool ownPage) = 0;
  virtual void LoadFailed(int code, const std::string& url) = 0;
  // A right-click's menu has `items` items (0: no menu).
  virtual void ContextMenu(int items) = 0;
  // The view's web process ended; its `documents` were released.
  virtual void WebProcessTerminated(WebKitWebView* webView, bool popup, int status,
                                    size_t documents) = 0;
  // A download's step ("download canceled NAME", ...).
  virtual void DownloadStep(const std::string& /*line*/) {}
  // The save dialog of a download is on the screen, proposing `name` in `folder`.
  virtual void DownloadDialogShown(GtkWidget* /*dialog*/, const std::string& /*name*/,
                                   const std::string& /*folder*/) {}
  // The memory limit of the web process in MiB, given the build's.
  virtual unsigned WebMemoryLimitMb(unsigned buildDefault) { return buildDefault; }
};

// The observer, null when there is none.
ViewObserver* Observer();
// Installs the test hooks' observer when the command line asks for one (a program built
// without the test hooks installs none).
void ConfigureTestHooks(CefRefPtr<CefCommandLine> commandLine);

namespace observer_slot {
// Replaces the observer (null: none); the caller keeps it alive while it is installed.
void Set(ViewObserver* observer);
}  // namespace observer_slot

}  // namespace quorel::runtime::webkitgtk
