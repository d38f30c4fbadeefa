/*
 * Drives and inspects the headless engine's browsers by integer id. Each call looks its browser
 * and frame up afresh, and an unknown one yields a default state, 0, false, -1 or no action
 * instead of a crash. Calls that act on a page go through HeadlessView, the Engine functions or
 * the browser's frames, and must run on the UI thread. Query calls the page's cefQuery with two
 * AnswerRecorders, which store what they are told in Answers for Answer to read later.
 */
#include <map>

#include "headless/HeadlessEngine.h"
#include "runtime/Thread.h"

namespace quorel::runtime::headless {
CefRefPtr<BrowserImpl> FindBrowser(int browser) {
  for (const auto& open : OpenBrowsers()) {
    if (open->GetIdentifier() == browser) return open;
  }
  return nullptr;
}

namespace {

// Frame 0 stands for the main frame; other values are looked up as frame identifiers.
CefRefPtr<CefFrame> FindFrame(int browser, int64_t frame) {
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  if (!found) return nullptr;
  return frame == 0 ? found->GetMainFrame() : found->GetFrame(frame);
}

// Kept apart from the page and the recorders, so an answer can still be read after its browser has
// closed.
std::map<int, QueryAnswer>& Answers() {
  static std::map<int, QueryAnswer> answers;
  return answers;
}

// The page's onSuccess / onFailure of one query.
class AnswerRecorder : public PageFunction {
 public:
  AnswerRecorder(int query, bool success) : query_(query), success_(success) {}
  // A query may be answered more than once: the latest answer overwrites the earlier one and calls
  // counts them. onFailure(404, "none") stores code 404 and text "none"; onSuccess("ok") stores
  // code 0 and text "ok". Missing arguments become 0 or an empty string.
  void Call(const CefV8ValueList& arguments) override {
    QueryAnswer& answer = Answers()[query_];
    answer.answered = true;
    answer.success = success_;
    ++answer.calls;
    if (success_) {
      answer.code = 0;
      answer.text = !arguments.empty() && arguments[0] ? arguments[0]->GetStringValue().ToString()
                                                       : std::string();
    } else {
      answer.code = !arguments.empty() && arguments[0] ? arguments[0]->GetIntValue() : 0;
      answer.text = arguments.size() > 1 && arguments[1] ? arguments[1]->GetStringValue().ToString()
                                                         : std::string();
    }
  }

 private:
  int query_;
  bool success_;
};

// Starts at 1, so it never collides with the -1 that Query answers on failure.
int nextQuery = 1;

}  // namespace

// The cast holds only for views made by HeadlessEngine::CreateView. The pointer does not keep the
// view alive, so use it within the call and do not store it.
HeadlessView* ViewOf(int browser) {
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  return found ? static_cast<HeadlessView*>(found->View()) : nullptr;
}

bool IsActive() {
  return HeadlessEngine::Current() != nullptr;
}

void RunUntilIdle() {
  if (HeadlessEngine* engine = HeadlessEngine::Current()) engine->RunUntilIdle();
}

bool QuitRequested() {
  HeadlessEngine* engine = HeadlessEngine::Current();
  return engine && engine->QuitRequested();
}

std::vector<int> Browsers() {
  std::vector<int> ids;
  for (const auto& open : OpenBrowsers()) ids.push_back(open->GetIdentifier());
  return ids;
}

WindowState Window(int browser) {
  HeadlessView* view = ViewOf(browser);
  return view ? view->Window() : WindowState();
}

PageState Page(int browser, int64_t frame) {
  HeadlessView* view = ViewOf(browser);
  CefRefPtr<CefFrame> found = FindFrame(browser, frame);
  // The view is asked by the frame's real identifier, so a frame argument of 0 must be resolved
  // first.
  return view && found ? view->Page(found->GetIdentifier()) : PageState();
}

NavigationOutcome LastNavigation(int browser, int64_t frame) {
  HeadlessView* view = ViewOf(browser);
  CefRefPtr<CefFrame> found = FindFrame(browser, frame);
  return view && found ? view->LastNavigation(found->GetIdentifier()) : NavigationOutcome();
}

void Navigate(int browser, const std::string& url, int64_t frame) {
  CEF_REQUIRE_UI_THREAD();
  HeadlessView* view = ViewOf(browser);
  CefRefPtr<CefFrame> found = FindFrame(browser, frame);
  if (view && found) view->Navigate(found, url, NAVIGATION_LINK_CLICKED, true);
}

// Takes the same path as Navigate, but with NAVIGATION_OTHER and a false last argument in place of
// a link click.
void NavigateByScript(int browser, const std::string& url, int64_t frame) {
  CEF_REQUIRE_UI_THREAD();
  HeadlessView* view = ViewOf(browser);
  CefRefPtr<CefFrame> found = FindFrame(browser, frame);
  if (view && found) view->Navigate(found, url, NAVIGATION_OTHER, false);
}

// Answers 0 for an unknown browser. Check for it before passing the result on, since the other
// calls read frame 0 as the main frame.
int64_t AddFrame(int browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  if (!found) return 0;
  // Named after the number of frames before this one is added: with one present, the new frame is
  // "frame1".
  CefRefPtr<CefFrame> frame =
      found->AddFrame(nullptr, "frame" + std::to_string(found->GetFrameIdentifiers().size()));
  static_cast<HeadlessView*>(found->View())->Navigate(frame, url, NAVIGATION_OTHER);
  return frame->GetIdentifier();
}

std::vector<int64_t> Frames(int browser) {
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  return found ? found->GetFrameIdentifiers() : std::vector<int64_t>();
}

// Answers the number of menu items; 0 means an empty menu or an unknown browser or frame.
int ContextMenu(int browser, int64_t frame) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  CefRefPtr<CefFrame> target = FindFrame(browser, frame);
  if (!found || !target) return 0;
  return EngineContextMenu(*found, target, 10, 10, {})->GetCount();
}

bool ConsoleMessage(int browser, const std::string& function, const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  if (!found) return false;
  EngineConsoleMessage(*found, ConsoleLevelOf(function), text, std::string(), 0);
  return true;
}

// Answers 0 when the opener is unknown or EnginePopup yields no browser. EnginePopup receives the
// address as well, but the load is started here.
int Popup(int browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> opener = FindBrowser(browser);
  if (!opener) return 0;
  CefRefPtr<BrowserImpl> popup = EnginePopup(*opener, opener->GetMainFrame(), url, {});
  if (!popup) return 0;
  popup->GetMainFrame()->LoadURL(url);
  return popup->GetIdentifier();
}

void Close(int browser) {
  CEF_REQUIRE_UI_THREAD();
  if (HeadlessView* view = ViewOf(browser)) view->PressClose();
}

bool PressKey(int browser, const CefKeyEvent& key) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  if (!found) return false;
  // A key taken by the pre-key step never reaches EngineKeyEvent.
  if (EnginePreKeyEvent(*found, key, nullptr)) return true;
  return EngineKeyEvent(*found, key, nullptr);
}

void PageFullscreen(int browser, bool fullscreen) {
  CEF_REQUIRE_UI_THREAD();
  if (HeadlessView* view = ViewOf(browser)) view->SetPageFullscreen(fullscreen);
}

CefRefPtr<CefV8Context> Context(int browser, int64_t frame) {
  CefRefPtr<CefFrame> found = FindFrame(browser, frame);
  return found ? found->GetV8Context() : nullptr;
}

int Query(int browser, const std::string& request, bool persistent, int64_t frame,
          std::string* error) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefV8Context> context = Context(browser, frame);
  CefRefPtr<CefV8Value> function =
      context ? context->GetGlobal()->GetValue("cefQuery") : CefV8Value::CreateUndefined();
  // An undefined value stands in for a missing context, so an unknown browser or frame ends here
  // with the same error as a page without cefQuery.
  if (!function->IsFunction()) {
    if (error) *error = "cefQuery is not defined";
    return -1;
  }
  const int query = nextQuery++;
  // The slot must exist before the call: cefQuery may answer inside ExecuteFunction, and resetting
  // the slot afterwards would wipe that answer.
  Answers()[query] = QueryAnswer();
  CefRefPtr<CefV8Value> argument = CefV8Value::CreateObject();
  argument->SetValue("request", CefV8Value::CreateString(request));
  argument->SetValue("persistent", CefV8Value::CreateBool(persistent));
  argument->SetValue("onSuccess",
                     CefV8Value::CreatePageFunction(std::make_shared<AnswerRecorder>(query, true)));
  argument->SetValue(
      "onFailure", CefV8Value::CreatePageFunction(std::make_shared<AnswerRecorder>(query, false)));
  if (!function->ExecuteFunction(nullptr, {argument})) {
    if (error) *error = function->GetLastException().ToString();
    return -1;
  }
  return query;
}

// An unknown id and a query still waiting both give a default QueryAnswer.
QueryAnswer Answer(int query) {
  const auto it = Answers().find(query);
  return it == Answers().end() ? QueryAnswer() : it->second;
}

}  // namespace quorel::runtime::headless
