// Test-only abilities of the windowed engine, one of the test hooks (core/TestHooks.h):
// built only with QUOREL_TEST_HOOKS, and installed (ConfigureTestHooks, ViewObserver.h)
// only when one of its switches is given. End-to-end tests read what they print and let
// them drive pages.
//
// --e2e-probe reports what a user would see (load results, the text of pages
// the runtime showed, the menu of a right-click, the window title) on stderr,
// right-clicks the first page once, and closes a window that shows an error
// page the way its close button would.
//
// --e2e-probe-script=FILE drives a page: each line of FILE (blank lines and
// lines starting with '#' skipped) is the body of an async JavaScript
// function, run in the main frame of the first window once its first page
// has loaded, the next line once the promise of the one before has settled.
// Each prints "script N done [VALUE]" or "script N error TEXT"; an error
// closes the window. Lines run independently of --e2e-probe. Two lines are
// the probe's own rather than script: "@kill-web-process" sends SIGKILL to
// every WebKit web process below this one ("script N done killed K web
// processes"), and "@await-reload" waits; after either, the next line runs
// once the first window has loaded a page again ("script N done reloaded"
// for the waiting line). "%bridge-key%" in a line stands for the page
// bridge's key of the run, so a test can make the bridge script's own
// requests. A line in whose middle the web process ended
// reports "script N ended with the web process" and counts as the wait of an
// "@await-reload" right after it. With
// --e2e-probe-tree-memory each done line is followed by the private memory
// (Private_Clean + Private_Dirty of smaps_rollup) of this process and every
// process below it, WebKit's helpers included: "tree-memory N private K kB".
//
// --e2e-probe-inspector-keys presses F12, then Ctrl+Shift+I on the first
// window once its first page has loaded, each through GTK as a keyboard
// would, and prints "inspector KEY opened" or "inspector KEY not opened" for
// each; then it closes the window.
//
// --e2e-probe-web-memory-limit=MB replaces the build's memory limit of the
// web process (a test sets a small one).
//
// --e2e-probe-download=save:FOLDER or =cancel answers the save dialog of
// every download: it prints "download-dialog NAME in FOLDER" (the proposed
// file name and the folder the dialog starts in), then, through the dialog's
// own buttons, either moves to FOLDER keeping the name and presses Save, or
// presses Cancel. Without the switch the dialog waits for a person. With
// --e2e-probe each download's end prints "download saved PATH" or
// "download canceled NAME".
//
// At a normal exit, after the runtime has shut down, --e2e-probe prints the
// process's peak memory ("peak-memory N kB"), and
// --e2e-probe-signal-at-exit=TERM|INT raises that signal.
//
// Threads: UI thread only, except Enabled and Line (any thread).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "runtime/CommandLine.h"

namespace quorel::runtime::webkitgtk::probe {
// Reads the probe's switches.
void Configure(CefRefPtr<CefCommandLine> commandLine);
bool Enabled();
void Line(const std::string& text);
// A page of the first window has loaded.
void PageLoaded(WebKitWebView* webView);
// The web process of the first window ended.
void WebProcessTerminated(WebKitWebView* webView);
// A download's save dialog is on the screen, proposing `name` in `folder`.
void DownloadDialogShown(GtkWidget* dialog, const std::string& name, const std::string& folder);
// The memory limit of the web process in MiB: the switch's, else `buildDefault`.
unsigned WebMemoryLimitMb(unsigned buildDefault);
}  // namespace quorel::runtime::webkitgtk::probe
