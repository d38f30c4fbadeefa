#include "headless/HeadlessScript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/RuntimeCore.h"
#include "core/RuntimeState.h"
#include "headless/HeadlessEngine.h"
#include "headless/TestHooks.h"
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
    if (const std::string outcome = Crash(argument); !outcome.empty()) Print(outcome);
  } else if (verb == "throw") {
    if (const std::string outcome = Throw(); !outcome.empty()) Print(outcome);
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
