#include "headless/HeadlessScript.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/RuntimeCore.h"
#include "core/RuntimeState.h"
#include "headless/HeadlessEngine.h"
#include "runtime/Headless.h"

namespace quorel::runtime::headless {
namespace {

void Print(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Bytes that would break the one-line-per-outcome rule are written escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Leading blanks and a line's carriage return go; trailing blanks stay, since
// they can be part of a query ("GetAchieved ").
std::string Trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  std::string line = text.substr(start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int CurrentBrowser() {
  const std::vector<int> open = Browsers();
  return open.empty() ? 0 : open.back();
}

std::string DescribePage(const PageState& page) {
  return std::to_string(page.status) + " " + page.mimeType + " " +
         std::to_string(page.body.size()) + " bytes";
}

std::string DescribeNavigation(int browser, int64_t frame) {
  const NavigationOutcome outcome = LastNavigation(browser, frame);
  switch (outcome.kind) {
    case NavigationOutcome::Kind::Cancelled:
      return "cancelled";
    case NavigationOutcome::Kind::Loaded:
      return "loaded " + DescribePage(Page(browser, frame));
    case NavigationOutcome::Kind::Failed: {
      std::string text = "error " + std::to_string(outcome.errorCode) + " " + outcome.errorText;
      const PageState page = Page(browser, frame);
      if (!page.body.empty()) text += "; showing " + page.url + ": " + OneLine(page.body);
      return text;
    }
    case NavigationOutcome::Kind::Pending:
      return "pending";
    case NavigationOutcome::Kind::None:
      break;
  }
  return "no navigation";
}

std::string DescribeDownload(const DownloadOutcome& outcome) {
  std::string text;
  if (outcome.dialogShown) text = "dialog " + outcome.proposal + "; ";
  switch (outcome.kind) {
    case DownloadOutcome::Kind::Pending:
      return text + "pending";
    case DownloadOutcome::Kind::Stopped:
      return "stopped by the navigation check";
    case DownloadOutcome::Kind::Saved:
      return text + "saved " + outcome.path + " " + std::to_string(outcome.bytes) + " bytes";
    case DownloadOutcome::Kind::Canceled:
      return text + "canceled";
    case DownloadOutcome::Kind::Failed:
      break;
  }
  return text + "failed: " + outcome.error;
}

std::string FunctionNames(int browser, int64_t frame) {
  CefRefPtr<CefV8Context> context = Context(browser, frame);
  std::string names;
  if (context) {
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    for (const auto& key : global->GetKeys()) {
      if (!global->GetValue(key)->IsFunction()) continue;
      names += (names.empty() ? "" : " ") + key.ToString();
    }
  }
  return names.empty() ? "none" : names;
}

std::string WindowLine(int browser) {
  if (!browser) return "no window";
  const WindowState window = Window(browser);
  char style[32];
  std::snprintf(style, sizeof style, "0x%08X", static_cast<unsigned>(window.style));
  std::string icon;
  for (int size : window.iconSizes) icon += (icon.empty() ? "" : ",") + std::to_string(size);
  return "browser " + std::to_string(browser) + " title=" + window.title + " style=" + style +
         " x=" + std::to_string(window.x) + " y=" + std::to_string(window.y) +
         " width=" + std::to_string(window.width) + " height=" + std::to_string(window.height) +
         " icon=" + (icon.empty() ? "none" : icon) +
         (window.iconImageWidth > 0 ? " image=" + std::to_string(window.iconImageWidth) : "");
}

// "key NAME [alt|ctrl|shift]...": the named key goes down with those held.
// False for a name or modifier not known here.
bool ParseKey(const std::string& words, CefKeyEvent& key) {
  struct Name {
    const char* name;
    int code;
  };
  static constexpr Name kNames[] = {
      {"F5", VK_F5}, {"F11", VK_F11}, {"F12", VK_F12}, {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE},
  };
  struct Modifier {
    const char* name;
    uint32 flag;
  };
  static constexpr Modifier kModifiers[] = {{"alt", EVENTFLAG_ALT_DOWN},
                                            {"ctrl", EVENTFLAG_CONTROL_DOWN},
                                            {"shift", EVENTFLAG_SHIFT_DOWN}};
  key = CefKeyEvent{};
  size_t start = 0;
  bool first = true;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    bool known = false;
    if (first) {
      for (const Name& name : kNames) {
        if (word != name.name) continue;
        key.windows_key_code = name.code;
        known = true;
      }
    } else {
      for (const Modifier& modifier : kModifiers) {
        if (word != modifier.name) continue;
        key.modifiers |= modifier.flag;
        known = true;
      }
    }
    if (!known) return false;
    first = false;
  }
  return !first;
}

void* volatile keptBlock = nullptr;

// Deep enough to overflow any thread's stack; the frame keeps the recursion real.
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + frame[0];
}

// Waits, on the UI thread, until the thread `thread` names is gone. Where a thread never
// ends alone (POSIX systems: a fault there ends the process) or cannot be named, for good.
#ifdef _WIN32
using ThreadName = HANDLE;
ThreadName CurrentThreadName() {
  return OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
}
void WaitUntilGone(ThreadName thread) {
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return;
  }
  std::promise<void>().get_future().wait();
}
#else
using ThreadName = int;
ThreadName CurrentThreadName() {
  return 0;
}
void WaitUntilGone(ThreadName) {
  std::promise<void> never;
  never.get_future().wait();
}
#endif

// Overflows an IO thread's stack and waits until that thread is gone: a fault the crash
// hooks take ends the program first, so the wait ends only when the system ended the
// thread alone, with the fault reported nowhere (Windows does so to a thread left with no
// stack for its exception). False when there is no IO thread.
bool OverflowAnIoThread() {
  std::promise<ThreadName> started;
  std::future<ThreadName> thread = started.get_future();
  // `started` is touched only before the recursion, while this thread waits for it.
  if (!State().io.Post([&started] {
        started.set_value(CurrentThreadName());
        Recurse(1);
      })) {
    return false;
  }
  WaitUntilGone(thread.get());
  return true;
}

// The faults the crash hooks are tested with: a bad access on the UI thread (no kind),
// a heap corruption the C library aborts on, a stack overflow on the UI thread and on an
// IO thread, and (on Windows) a bad access on the UI thread that the system library making
// it handles itself, which must not end the program.
void Crash(const std::string& kind) {
  std::fflush(stdout);
  if (kind.empty()) {
#ifdef _WIN32
    // A real access violation: the C library's raise(SIGSEGV) would only end the process.
    int* volatile nowhere = nullptr;
    *nowhere = 1;
#else
    std::raise(SIGSEGV);
#endif
  } else if (kind == "double-free") {
    // The block is too large for the allocator's per-thread cache, so the second free is
    // caught with the heap's lock held; with that cache emptied first (the small blocks
    // are kept), any allocation in the crash path then waits for that lock for good.
    for (std::size_t size = 8; size <= 1040; size += 8) {
      for (int i = 0; i < 8; ++i) keptBlock = std::malloc(size);
    }
    void* volatile block = std::malloc(64 * 1024);
    std::free(block);
    std::free(block);
  } else if (kind == "handled") {
#ifdef _WIN32
    // IsBadReadPtr reads the address under its own exception handler.
    if (!IsBadReadPtr(reinterpret_cast<const void*>(0x10), 4)) {
      return Print("crash handled: address 0x10 was readable");
    }
#else
    return Print("crash handled: only on Windows");
#endif
  } else if (kind == "overflow") {
    Recurse(1);
  } else if (kind == "overflow-thread") {
    if (!OverflowAnIoThread()) return Print("crash overflow-thread: no IO thread");
  } else {
    return Print("crash " + kind + ": unknown fault");
  }
  Print("crash " + kind + ": survived");
}

}  // namespace

std::unique_ptr<HeadlessScript> HeadlessScript::Load(const std::string& path) {
  std::ifstream file(path);
  if (!file) return nullptr;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return std::make_unique<HeadlessScript>(std::move(lines));
}

void HeadlessScript::Step() {
  if (!verb_.empty()) {
    Report();
    verb_.clear();
  }
  while (next_ < lines_.size()) {
    const std::string line = Trim(lines_[next_++]);
    if (line.empty() || line[0] == '#') continue;
    Begin(line);
    if (!verb_.empty()) return;
  }
  Finish();
}

void HeadlessScript::Flush() {
  if (verb_.empty()) return;
  Report();
  verb_.clear();
}

void HeadlessScript::Begin(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  const int browser = CurrentBrowser();
  browser_ = browser;
  argument_ = argument;
  const auto wait = [&] { verb_ = verb; };

  if (verb == "navigate") {
    if (!browser) return Print("navigate " + argument + ": no browser");
    Navigate(browser, argument);
    wait();
  } else if (verb == "assign") {
    if (!browser) return Print("assign " + argument + ": no browser");
    NavigateByScript(browser, argument);
    wait();
  } else if (verb == "contextmenu") {
    if (!browser) return Print("contextmenu: no browser");
    Print("contextmenu: " + std::to_string(ContextMenu(browser)) + " items");
  } else if (verb == "popup") {
    if (!browser) return Print("popup " + argument + ": no browser");
    browser_ = Popup(browser, argument);
    wait();
  } else if (verb == "close") {
    if (!argument.empty()) browser_ = std::atoi(argument.c_str());
    if (!browser_) return Print("close: no browser");
    Close(browser_);
    wait();
  } else if (verb == "page") {
    const PageState page = Page(browser);
    Print("page: " + (browser ? page.url + " " + DescribePage(page) : std::string("no browser")));
  } else if (verb == "crash") {
    // A fault inside a runtime callback, for the crash hooks.
    Crash(argument);
  } else if (verb == "throw") {
    throw std::runtime_error("headless script: throw");
  } else if (verb == "frame") {
    if (!browser) return Print("frame " + argument + ": no browser");
    frame_ = AddFrame(browser, argument);
    wait();
  } else if (verb == "get") {
    auto reply = getReply_ = std::make_shared<ResourceReply>();
    CefRefPtr<BrowserImpl> target = FindBrowser(browser);
    if (!EngineHasSchemeHandler(argument)) return Print("get " + argument + ": no handler");
    if (HeadlessEngine* engine = HeadlessEngine::Current()) engine->RequestStarted();
    EngineRequestResource(target.get(), target ? target->GetMainFrame() : nullptr, argument, "GET",
                          [reply](ResourceReply answer) {
                            if (HeadlessEngine* current = HeadlessEngine::Current()) {
                              current->RequestFinished();
                            }
                            *reply = std::move(answer);
                          });
    wait();
  } else if (verb == "query") {
    std::string error;
    query_ = browser ? Query(browser, argument, false, 0, &error) : -1;
    if (query_ < 0) return Print("query " + argument + ": " + (browser ? error : "no browser"));
    wait();
  } else if (verb == "download") {
    // download URL NAME (save PATH | cancel): NAME "-" for a link without a
    // download attribute; the rest answers the save dialog.
    if (!browser) return Print("download " + argument + ": no browser");
    std::istringstream words(argument);
    std::string url, name, answer, path;
    words >> url >> name >> answer;
    std::getline(words >> std::ws, path);
    if (url.empty() || name.empty() ||
        !((answer == "save" && !path.empty()) || (answer == "cancel" && path.empty()))) {
      return Print("download " + argument + ": expected URL NAME (save PATH | cancel)");
    }
    download_ = Download(browser, url, name == "-" ? std::string() : name, path);
    wait();
  } else if (verb == "key") {
    CefKeyEvent key;
    if (!ParseKey(argument, key)) return Print("key " + argument + ": unknown key");
    if (!browser) return Print("key " + argument + ": no browser");
    Print("key " + argument + ": " + (PressKey(browser, key) ? "taken" : "left to the page"));
  } else if (verb == "page-fullscreen") {
    if (argument != "on" && argument != "off") {
      return Print("page-fullscreen " + argument + ": on or off");
    }
    if (!browser) return Print("page-fullscreen " + argument + ": no browser");
    PageFullscreen(browser, argument == "on");
    Print("page-fullscreen " + argument + ": done");
  } else if (verb == "fullscreen") {
    Print("fullscreen: " + (browser ? std::string(Window(browser).fullscreen ? "on" : "off")
                                    : std::string("no browser")));
  } else if (verb == "console") {
    // "console FUNCTION TEXT": the page calls console.FUNCTION(TEXT).
    const size_t blank = argument.find(' ');
    const std::string text =
        blank == std::string::npos ? std::string() : argument.substr(blank + 1);
    const bool sent = browser && ConsoleMessage(browser, argument.substr(0, blank), text);
    Print("console " + argument + (sent ? ": sent" : ": no browser"));
  } else if (verb == "window") {
    Print("window: " + WindowLine(browser));
  } else if (verb == "functions") {
    Print("functions: " + (browser ? FunctionNames(browser, 0) : std::string("none")));
  } else if (verb == "body") {
    Print("body: " + (browser ? OneLine(Page(browser).body) : std::string()));
  } else {
    Print("error: unknown action " + verb);
  }
}

void HeadlessScript::Report() {
  const std::string head = verb_ + (argument_.empty() ? "" : " " + argument_) + ": ";
  if (verb_ == "navigate" || verb_ == "assign") {
    Print(head + DescribeNavigation(browser_, 0));
  } else if (verb_ == "popup") {
    bool open = false;
    for (int id : Browsers()) open = open || id == browser_;
    if (!browser_) {
      Print(head + "blocked");
    } else if (!open) {
      Print(head + "browser " + std::to_string(browser_) + " closed");
    } else {
      Print(head + "browser " + std::to_string(browser_) + " " + DescribeNavigation(browser_, 0));
    }
  } else if (verb_ == "close") {
    bool open = false;
    for (int id : Browsers()) open = open || id == browser_;
    Print(head + "browser " + std::to_string(browser_) + (open ? " still open" : " closed"));
  } else if (verb_ == "frame") {
    Print(head + DescribeNavigation(browser_, frame_) + "; functions " +
          FunctionNames(browser_, frame_));
  } else if (verb_ == "get") {
    const ResourceReply& reply = *getReply_;
    if (!reply.handled) {
      Print(head + "refused");
    } else {
      Print(head + std::to_string(reply.status) + " " + reply.statusText + " " + reply.mimeType +
            " " + std::to_string(reply.body.size()) + " bytes");
    }
  } else if (verb_ == "download") {
    Print(head + DescribeDownload(DownloadResult(download_)));
  } else if (verb_ == "query") {
    const QueryAnswer answer = Answer(query_);
    if (!answer.answered) {
      Print(head + "no answer");
    } else if (answer.success) {
      Print(head + "success " + OneLine(answer.text));
    } else {
      Print(head + "failure " + std::to_string(answer.code) + " " + OneLine(answer.text));
    }
  }
}

void HeadlessScript::Finish() {
  // The end of the script closes what is still open, the way a user would,
  // then forcibly; a loop that still runs with nothing open is ended.
  switch (ending_++) {
    case 0:
      Print("script: end");
      for (int id : Browsers()) Close(id);
      break;
    case 1:
      for (const auto& open : OpenBrowsers()) open->CloseBrowser(true);
      break;
    default:
      if (!Browsers().empty() || !QuitRequested()) {
        std::fprintf(stderr, "runtime: the message loop outlived the headless script\n");
      }
      finished_ = true;
      if (HeadlessEngine* engine = HeadlessEngine::Current()) engine->Quit();
      break;
  }
}

}  // namespace quorel::runtime::headless
