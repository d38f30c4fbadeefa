// Driving the headless engine: what a page, a user and a window manager would
// do, for tests and scripted runs without a display.
//
// Threads: the main (UI) thread, after CefInitialize chose the headless
// engine (the switch "--headless" or "--headless-script=FILE"). Tests that do
// not run CefRunMessageLoop drive the loop with RunUntilIdle instead.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Base.h"
#include "runtime/Client.h"
#include "runtime/V8.h"

namespace quorel::runtime::headless {

struct WindowState {
  std::string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HICON icon = nullptr;
  std::vector<int> iconSizes;  // widths of the icon's images
  // Windows: the width of the image the class icon's handle itself holds (the
  // system's large-icon size); 0 elsewhere.
  int iconImageWidth = 0;
  // The window covers its monitor with no frame.
  bool fullscreen = false;
};

struct PageState {
  std::string url;
  int status = 0;
  std::string mimeType;
  std::string body;
  bool hasContext = false;
};

// What the last navigation of a frame came to.
struct NavigationOutcome {
  enum class Kind { None, Pending, Cancelled, Loaded, Failed } kind = Kind::None;
  int errorCode = 0;
  std::string errorText;
};

bool IsActive();
// Runs posted tasks until none is left and no resource request is out.
void RunUntilIdle();
// CefQuitMessageLoop was called since the runtime started.
bool QuitRequested();

// Open browsers, in creation order.
std::vector<int> Browsers();
WindowState Window(int browser);
PageState Page(int browser, int64_t frame = 0);  // 0: the main frame
NavigationOutcome LastNavigation(int browser, int64_t frame = 0);
// A navigation as the user's click on a link in the page would start it (a
// user gesture).
void Navigate(int browser, const std::string& url, int64_t frame = 0);
// A navigation the page's script starts on its own (location.assign), with no
// user gesture.
void NavigateByScript(int browser, const std::string& url, int64_t frame = 0);
// A child frame of the main frame, loading `url`; answers its identifier.
int64_t AddFrame(int browser, const std::string& url);
std::vector<int64_t> Frames(int browser);
// A right-click; answers the number of items the menu would show (0: none).
int ContextMenu(int browser, int64_t frame = 0);
// window.open from the page; answers the new browser, or 0 when none opened.
int Popup(int browser, const std::string& url);
// The window manager's close button (asks the client first).
void Close(int browser);
// A key pressed in the browser's window: the client's keyboard handler has it
// first, then the page (which takes none here), then the handler again.
// Answers true when the client took it.
bool PressKey(int browser, const CefKeyEvent& key);
// The page's element.requestFullscreen() (true) or document.exitFullscreen()
// (false), with the user gesture the engines ask for.
void PageFullscreen(int browser, bool fullscreen);
// console.FUNCTION(text) from the page's main frame ("log", "info", "warn",
// "error", "debug"); false when there is no such browser.
bool ConsoleMessage(int browser, const std::string& function, const std::string& text);
// The script context of a frame's current document (null when none).
CefRefPtr<CefV8Context> Context(int browser, int64_t frame = 0);

// A query from the page, as window.cefQuery({request, persistent, onSuccess,
// onFailure}) would send it. The answer arrives later; read it from Answer.
struct QueryAnswer {
  bool answered = false;
  bool success = false;
  int code = 0;
  std::string text;
  int calls = 0;  // how many times a callback ran
};
// Answers an id for Answer, or -1 when the page has no cefQuery (the text of
// the exception, if one was thrown, goes to `error`).
int Query(int browser, const std::string& request, bool persistent = false, int64_t frame = 0,
          std::string* error = nullptr);
QueryAnswer Answer(int query);

// A download the page starts: a click on a link to `url` whose download
// attribute is `name` (empty: none). A link to another address than a blob:
// or data: one passes the navigation check first, as any link does. When
// the client asks for the save dialog, the player answers `dialogPath`
// (empty: the player cancels). Answers an id for DownloadResult.
struct DownloadOutcome {
  enum class Kind { Pending, Stopped, Saved, Canceled, Failed } kind = Kind::Pending;
  std::string suggestedName;
  // The dialog was shown, proposing this name or path.
  bool dialogShown = false;
  std::string proposal;
  std::string path;
  int64_t bytes = 0;
  std::string error;
};
int Download(int browser, const std::string& url, const std::string& name,
             const std::string& dialogPath);
DownloadOutcome DownloadResult(int download);

}  // namespace quorel::runtime::headless
