/*
 * Runs a text script of page actions and prints what each came to. Load reads the lines. Each Step
 * first reports the action left waiting by the Step before, then starts lines until one has to
 * wait or none remain. An action's begin function answers true to wait, and what it stored in the
 * WaitingAction is handed to the report function in the same row of kScriptActions. The engine
 * must become idle between Steps, because reports read results that callbacks fill in. Once the
 * lines are used up, further Steps close the browsers and end the loop.
 */
#include "headless/HeadlessScript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/RuntimeCore.h"
#include "core/RuntimeState.h"
#include "headless/HeadlessEngine.h"
#include "headless/TestHooks.h"
#include "runtime/Headless.h"

namespace quorel::runtime::headless {
namespace {

// Flushing after each line lets a reader on a pipe see an outcome as it happens, and keeps it if a
// later action ends the process. Writing by size also lets null bytes through.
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
      // Doubling the backslash keeps the output unambiguous: a backslash followed by the letter n
      // in the text prints as two backslashes and n, while a real line break prints as one
      // backslash and n.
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
  // std::getline removes only the line feed, so a line ended by CR LF can still carry its carriage
  // return. A line of blanks and a carriage return becomes empty here, and Step skips it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Takes the last identifier in the list. Zero stands for "no browser" in all the begin functions,
// so they can test it as a condition.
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
      // A failed navigation commits no page itself. What shows is the page from before or one put
      // there by LoadString, which leaves the outcome alone, so an error page does not hide the
      // failure.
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

// The dialog's part comes first, so a proposal of a.txt saved as /tmp/a.txt with 12 bytes reads
// "dialog a.txt; saved /tmp/a.txt 12 bytes". A stopped download leaves that part out.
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

// Lists the keys of the context's global object whose values are functions, separated by blanks.
// "none" covers both a frame without a context and a context without functions.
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
  // Padded to eight digits, so the style 0xCF0000 prints as 0x00CF0000: ten characters and the
  // terminator, well within the buffer.
  std::snprintf(style, sizeof style, "0x%08X", static_cast<unsigned>(window.style));
  std::string icon;
  // The comma goes before each size but the first: 16 and 32 give "16,32".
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
  // Starts from a blank event, since modifiers are only added below. When the answer is false the
  // event may be partly filled and must not be used.
  key = CefKeyEvent{};
  size_t start = 0;
  bool first = true;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    // Steps over the blank. After the last word this is one past the size of the text, which ends
    // the loop.
    start = end + 1;
    // Two blanks in a row give an empty word; skipping it makes "F5  ctrl" read like "F5 ctrl".
    if (word.empty()) continue;
    bool known = false;
    // Position decides the table: "F5 ctrl shift" sets the key code from F5 and then adds two
    // flags, while "ctrl F5" is refused because ctrl is not a key name.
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
  // Still true in `first` means that no word was found, so an empty argument is refused as well.
  return !first;
}

// Prints an action's one line when the action is over at once.
bool Said(const std::string& line) {
  Print(line);
  // False is the begin functions' answer for "nothing to wait for", so they can print and finish
  // in one return statement.
  return false;
}

// Reads the list afresh, because a browser that was open when an action began may be gone by its
// report.
bool BrowserOpen(int browser) {
  for (int id : Browsers()) {
    if (id == browser) return true;
  }
  return false;
}

// Each action: its start, given the newest browser (0 for none), which answers whether the
// action waits for the page to settle, and for one that waits, the report of what it came
// to ("VERB ARGUMENT: " and the outcome, one line).
bool BeginNavigate(WaitingAction& action, int browser) {
  if (!browser) return Said("navigate " + action.argument + ": no browser");
  Navigate(browser, action.argument);
  // Even an outcome that is already settled is left to the report, which reads it in the next
  // Step.
  return true;
}

bool BeginAssign(WaitingAction& action, int browser) {
  if (!browser) return Said("assign " + action.argument + ": no browser");
  NavigateByScript(browser, action.argument);
  return true;
}

void ReportNavigation(const WaitingAction& action, const std::string& head) {
  Print(head + DescribeNavigation(action.browser, 0));
}

bool BeginContextMenu(WaitingAction& /*action*/, int browser) {
  if (!browser) return Said("contextmenu: no browser");
  Print("contextmenu: " + std::to_string(ContextMenu(browser)) + " items");
  return false;
}

bool BeginPopup(WaitingAction& action, int browser) {
  if (!browser) return Said("popup " + action.argument + ": no browser");
  // Replaces the opener's identifier with the popup's, so the report describes the popup. Zero is
  // reported as blocked.
  action.browser = Popup(browser, action.argument);
  return true;
}

void ReportPopup(const WaitingAction& action, const std::string& head) {
  if (!action.browser) {
    Print(head + "blocked");
  } else if (!BrowserOpen(action.browser)) {
    Print(head + "browser " + std::to_string(action.browser) + " closed");
  } else {
    Print(head + "browser " + std::to_string(action.browser) + " " +
          DescribeNavigation(action.browser, 0));
  }
}

bool BeginClose(WaitingAction& action, int /*browser*/) {
  // Without an argument the newest browser, already set by Begin, is closed. std::atoi gives 0 for
  // text that is no number, which ends in the "no browser" line.
  if (!action.argument.empty()) action.browser = std::atoi(action.argument.c_str());
  if (!action.browser) return Said("close: no browser");
  Close(action.browser);
  return true;
}

void ReportClose(const WaitingAction& action, const std::string& head) {
  // Close only starts the closing, so the report looks at the list instead of assuming success.
  Print(head + "browser " + std::to_string(action.browser) +
        (BrowserOpen(action.browser) ? " still open" : " closed"));
}

bool BeginPage(WaitingAction& /*action*/, int browser) {
  const PageState page = Page(browser);
  Print("page: " + (browser ? page.url + " " + DescribePage(page) : std::string("no browser")));
  return false;
}

// A fault inside a runtime callback, for the crash hooks.
bool BeginCrash(WaitingAction& action, int /*browser*/) {
  // A fault that ends the program never gets to this print. A line appears when the kind is
  // unknown or cannot be made here, or when the program survived it.
  if (const std::string outcome = Crash(action.argument); !outcome.empty()) Print(outcome);
  return false;
}

bool BeginThrow(WaitingAction& /*action*/, int /*browser*/) {
  // The exception leaves through Begin and Step. Step has already moved past this line, so if a
  // caller catches it, the next Step goes on with the line after.
  if (const std::string outcome = Throw(); !outcome.empty()) Print(outcome);
  return false;
}

bool BeginFrame(WaitingAction& action, int browser) {
  if (!browser) return Said("frame " + action.argument + ": no browser");
  action.frame = AddFrame(browser, action.argument);
  return true;
}

// Uses the identifier AddFrame returned, so both the navigation and the functions are those of the
// new frame, not of the main one.
void ReportFrame(const WaitingAction& action, const std::string& head) {
  Print(head + DescribeNavigation(action.browser, action.frame) + "; functions " +
        FunctionNames(action.browser, action.frame));
}

bool BeginGet(WaitingAction& action, int browser) {
  // The action and the callback share the reply. The action is moved into waiting_ and later
  // cleared, and an answer that comes after that still has a valid place to be written.
  auto reply = action.getReply = std::make_shared<ResourceReply>();
  CefRefPtr<BrowserImpl> target = FindBrowser(browser);
  // Checked before the request is counted: no callback would follow this return to take the count
  // down again.
  if (!EngineHasSchemeHandler(action.argument)) {
    return Said("get " + action.argument + ": no handler");
  }
  // Counted before the request goes out, so an answer given during the call cannot take the count
  // below zero. Each start needs exactly one finish, made in the callback.
  if (HeadlessEngine* engine = HeadlessEngine::Current()) engine->RequestStarted();
  EngineRequestResource(target.get(), target ? target->GetMainFrame() : nullptr, action.argument,
                        "GET", [reply](ResourceReply answer) {
                          // Looks the engine up again when the answer comes instead of holding a
                          // pointer to the one that was current at the start.
                          if (HeadlessEngine* current = HeadlessEngine::Current()) {
                            current->RequestFinished();
                          }
                          *reply = std::move(answer);
                        });
  return true;
}

void ReportGet(const WaitingAction& action, const std::string& head) {
  // Not null here: BeginGet sets it before it can answer true, and only then is this report
  // called.
  const ResourceReply& reply = *action.getReply;
  if (!reply.handled) {
    Print(head + "refused");
  } else {
    Print(head + std::to_string(reply.status) + " " + reply.statusText + " " + reply.mimeType +
          " " + std::to_string(reply.body.size()) + " bytes");
  }
}

bool BeginQuery(WaitingAction& action, int browser) {
  std::string error;
  // A missing browser gets the same negative number as a query that could not be sent, so one test
  // below handles both and only the text differs.
  action.query = browser ? Query(browser, action.argument, false, 0, &error) : -1;
  if (action.query < 0) {
    return Said("query " + action.argument + ": " + (browser ? error : "no browser"));
  }
  return true;
}

void ReportQuery(const WaitingAction& action, const std::string& head) {
  const QueryAnswer answer = Answer(action.query);
  // The page can settle without the query being answered, so this is an outcome of its own and not
  // a failure with a code.
  if (!answer.answered) {
    Print(head + "no answer");
  } else if (answer.success) {
    Print(head + "success " + OneLine(answer.text));
  } else {
    Print(head + "failure " + std::to_string(answer.code) + " " + OneLine(answer.text));
  }
}

bool BeginWindow(WaitingAction& /*action*/, int browser) {
  Print("window: " + WindowLine(browser));
  return false;
}

bool BeginFunctions(WaitingAction& /*action*/, int browser) {
  Print("functions: " + (browser ? FunctionNames(browser, 0) : std::string("none")));
  return false;
}

bool BeginBody(WaitingAction& /*action*/, int browser) {
  Print("body: " + (browser ? OneLine(Page(browser).body) : std::string()));
  return false;
}

bool BeginDownload(WaitingAction& action, int browser) {
  // download URL NAME (save PATH | cancel): NAME "-" for a link without a
  // download attribute; the rest answers the save dialog.
  if (!browser) return Said("download " + action.argument + ": no browser");
  std::istringstream words(action.argument);
  std::string url, name, answer, path;
  words >> url >> name >> answer;
  // The first three words end at blanks, but the path takes the rest of the line and may contain
  // them: "URL - save /tmp/my file.txt" gives the path "/tmp/my file.txt". After a bare "cancel"
  // nothing is left and the path stays empty.
  std::getline(words >> std::ws, path);
  if (url.empty() || name.empty() ||
      !((answer == "save" && !path.empty()) || (answer == "cancel" && path.empty()))) {
    return Said("download " + action.argument + ": expected URL NAME (save PATH | cancel)");
  }
  // The word save or cancel is not passed on; after the check above, an empty path means cancel
  // and any other path means save.
  action.download = Download(browser, url, name == "-" ? std::string() : name, path);
  return true;
}

void ReportDownload(const WaitingAction& action, const std::string& head) {
  Print(head + DescribeDownload(DownloadResult(action.download)));
}

bool BeginKey(WaitingAction& action, int browser) {
  CefKeyEvent key;
  // The words are checked before the browser, so a mistyped key is reported as such even when
  // nothing is open.
  if (!ParseKey(action.argument, key)) return Said("key " + action.argument + ": unknown key");
  if (!browser) return Said("key " + action.argument + ": no browser");
  return Said("key " + action.argument + ": " +
              (PressKey(browser, key) ? "taken" : "left to the page"));
}

bool BeginPageFullscreen(WaitingAction& action, int browser) {
  const std::string& argument = action.argument;
  if (argument != "on" && argument != "off") {
    return Said("page-fullscreen " + argument + ": on or off");
  }
  if (!browser) return Said("page-fullscreen " + argument + ": no browser");
  PageFullscreen(browser, argument == "on");
  return Said("page-fullscreen " + argument + ": done");
}

bool BeginFullscreen(WaitingAction& /*action*/, int browser) {
  return Said("fullscreen: " + (browser ? std::string(Window(browser).fullscreen ? "on" : "off")
                                        : std::string("no browser")));
}

bool BeginConsole(WaitingAction& action, int browser) {
  // "console FUNCTION TEXT": the page calls console.FUNCTION(TEXT).
  const std::string& argument = action.argument;
  // Only the first blank separates: "log hello world" calls log with "hello world". Without a
  // blank the whole argument is the function and the text is empty.
  const size_t blank = argument.find(' ');
  const std::string text = blank == std::string::npos ? std::string() : argument.substr(blank + 1);
  const bool sent = browser && ConsoleMessage(browser, argument.substr(0, blank), text);
  return Said("console " + argument + (sent ? ": sent" : ": no browser"));
}

// The actions of the grammar (README, "Running headless"); one that never waits has no report.
struct ScriptAction {
  const char* verb;
  // Receives the same identifier as action.browser at the start; a begin function that acts on
  // another browser changes the field for its report.
  bool (*begin)(WaitingAction& action, int browser);
  WaitingAction::Report report;
};
// Begin compares the whole first word with each verb. A row whose begin function can answer true
// needs a report, since without one its outcome is never printed.
constexpr ScriptAction kScriptActions[] = {
    {"navigate", BeginNavigate, ReportNavigation},
    {"assign", BeginAssign, ReportNavigation},
    {"contextmenu", BeginContextMenu, nullptr},
    {"popup", BeginPopup, ReportPopup},
    {"close", BeginClose, ReportClose},
    {"page", BeginPage, nullptr},
    {"crash", BeginCrash, nullptr},
    {"throw", BeginThrow, nullptr},
    {"frame", BeginFrame, ReportFrame},
    {"get", BeginGet, ReportGet},
    {"query", BeginQuery, ReportQuery},
    {"download", BeginDownload, ReportDownload},
    {"key", BeginKey, nullptr},
    {"page-fullscreen", BeginPageFullscreen, nullptr},
    {"fullscreen", BeginFullscreen, nullptr},
    {"console", BeginConsole, nullptr},
    {"window", BeginWindow, nullptr},
    {"functions", BeginFunctions, nullptr},
    {"body", BeginBody, nullptr},
};

}  // namespace

std::unique_ptr<HeadlessScript> HeadlessScript::Load(const std::string& path) {
  std::ifstream file(path);
  if (!file) return nullptr;
  std::vector<std::string> lines;
  // Lines are kept as read and trimmed only when their turn comes. An empty file gives a script
  // whose first Step goes straight to Finish.
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return std::make_unique<HeadlessScript>(std::move(lines));
}

void HeadlessScript::Step() {
  if (!waiting_.verb.empty()) {
    Report();
    // Clearing the verb marks that nothing waits; otherwise the test after Begin would take the
    // old action for a new one.
    waiting_ = WaitingAction();
  }
  while (next_ < lines_.size()) {
    // The position advances before the line runs, so no line is started twice, even if its action
    // throws.
    const std::string line = Trim(lines_[next_++]);
    if (line.empty() || line[0] == '#') continue;
    Begin(line);
    // Back to the loop, so that the action's tasks can run before the next line. Actions that are
    // over at once continue within the same Step.
    if (!waiting_.verb.empty()) return;
  }
  Finish();
}

void HeadlessScript::Flush() {
  if (waiting_.verb.empty()) return;
  Report();
  // Cleared so that another Flush or Step does not print the same outcome again.
  waiting_ = WaitingAction();
}

void HeadlessScript::Begin(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  WaitingAction action;
  // One blank belongs to the separator; further ones stay in the argument. For a line without a
  // blank, the substr above has taken the whole line as the verb.
  action.argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  action.browser = CurrentBrowser();
  for (const ScriptAction& known : kScriptActions) {
    if (verb != known.verb) continue;
    if (known.begin(action, action.browser)) {
      // Set only for an action that waits, because a verb in waiting_ is what Step and Flush test.
      action.verb = verb;
      action.report = known.report;
      waiting_ = std::move(action);
    }
    return;
  }
  // An unknown verb costs one line of output and the script goes on.
  Print("error: unknown action " + verb);
}

void HeadlessScript::Report() {
  // Gives "navigate URL: " with an argument and "close: " without one; the report adds the rest of
  // the line.
  const std::string head =
      waiting_.verb + (waiting_.argument.empty() ? "" : " " + waiting_.argument) + ": ";
  if (waiting_.report) waiting_.report(waiting_, head);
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
        // Goes to standard error, which keeps it out of the outcome lines on standard output.
        std::fprintf(stderr, "runtime: the message loop outlived the headless script\n");
      }
      // Makes HasMore false, which ends the calls to Step.
      finished_ = true;
      if (HeadlessEngine* engine = HeadlessEngine::Current()) engine->Quit();
      break;
  }
}

}  // namespace quorel::runtime::headless
