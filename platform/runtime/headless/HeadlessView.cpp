/*
 * Carries out navigation without a renderer and keeps, by frame identifier, the last outcome and
 * the last committed page. Navigate records a pending outcome and asks EngineBeforeNavigation;
 * then it settles at once or requests the bytes and settles in the callback. Loaded pages and
 * LoadString go through Commit, which reports load start, address change, context creation and
 * load end in that order. After Destroy, loads, reloads and fullscreen changes are ignored.
 */
#include "headless/HeadlessEngine.h"
#include "runtime/Thread.h"

namespace quorel::runtime::headless {

HeadlessView::HeadlessView(BrowserImpl& browser, std::unique_ptr<HeadlessWindow> window)
    : browser_(browser), window_(std::move(window)) {}

void HeadlessView::Destroy() {
  // Set first, so that a call arriving while the window goes already finds the view closed.
  destroyed_ = true;
  window_->Destroy();
}

PageState HeadlessView::Page(int64_t frame) const {
  const auto it = pages_.find(frame);
  return it == pages_.end() ? PageState() : it->second;
}

NavigationOutcome HeadlessView::LastNavigation(int64_t frame) const {
  const auto it = outcomes_.find(frame);
  return it == outcomes_.end() ? NavigationOutcome() : it->second;
}

void HeadlessView::LoadUrl(CefRefPtr<CefFrame> frame, const std::string& url) {
  Navigate(frame, url, NAVIGATION_OTHER);
}

void HeadlessView::Reload() {
  CEF_REQUIRE_UI_THREAD();
  if (destroyed_) return;
  CefRefPtr<CefFrame> frame = browser_.GetMainFrame();
  const std::string url = frame->GetURL().ToString();
  if (!url.empty()) Navigate(frame, url, NAVIGATION_RELOAD);
}

void HeadlessView::SetPageFullscreen(bool fullscreen) {
  CEF_REQUIRE_UI_THREAD();
  if (destroyed_ || fullscreen == pageFullscreen_) return;
  // Stored before the engine is told, so Window() called from there shows the new state and a
  // repeated request does nothing.
  pageFullscreen_ = fullscreen;
  EngineFullscreenModeChange(browser_, fullscreen);
}

void HeadlessView::LoadString(CefRefPtr<CefFrame> frame, const std::string& html,
                              const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  if (destroyed_ || !frame) return;
  Commit(frame, url, 200, "text/html", html);
}

void HeadlessView::Navigate(CefRefPtr<CefFrame> frame, const std::string& url,
                            cef_navigation_type_t type, bool userGesture) {
  CEF_REQUIRE_UI_THREAD();
  if (destroyed_ || !frame) return;
  const int64_t id = frame->GetIdentifier();
  outcomes_[id] = {NavigationOutcome::Kind::Pending, 0, {}};
  if (EngineBeforeNavigation(browser_, frame, url, type, false, userGesture)) {
    outcomes_[id].kind = NavigationOutcome::Kind::Cancelled;
    return;
  }
  if (url == "about:blank") {
    // Set before Commit: its callbacks may start another navigation in this frame, whose outcome
    // must not be overwritten.
    outcomes_[id].kind = NavigationOutcome::Kind::Loaded;
    Commit(frame, url, 200, "text/html", {});
    return;
  }
  const auto fail = [this, frame, id, url](cef_errorcode_t code, const char* text) {
    outcomes_[id] = {NavigationOutcome::Kind::Failed, code, text};
    EngineLoadError(browser_, frame, code, text, url);
  };
  if (!EngineHasSchemeHandler(url)) {
    // No network here: web addresses fail as if their host were unknown.
    const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (web) {
      fail(ERR_NAME_NOT_RESOLVED, "net::ERR_NAME_NOT_RESOLVED");
    } else {
      fail(ERR_UNKNOWN_URL_SCHEME, "net::ERR_UNKNOWN_URL_SCHEME");
    }
    return;
  }
  HeadlessEngine* engine = HeadlessEngine::Current();
  if (engine) engine->RequestStarted();
  // Holds the browser until the answer comes, since browser_ is only a reference.
  CefRefPtr<BrowserImpl> keep(&browser_);
  EngineRequestResource(&browser_, frame, url, "GET", [keep, frame, id, url](ResourceReply reply) {
    // Comes before the early return, so the count goes down even when the browser has closed
    // meanwhile.
    if (HeadlessEngine* current = HeadlessEngine::Current()) current->RequestFinished();
    if (keep->IsClosed() || !keep->View()) return;
    auto* view = static_cast<HeadlessView*>(keep->View());
    if (!reply.handled) {
      view->outcomes_[id] = {NavigationOutcome::Kind::Failed, ERR_UNKNOWN_URL_SCHEME,
                             "net::ERR_UNKNOWN_URL_SCHEME"};
      EngineLoadError(*keep, frame, ERR_UNKNOWN_URL_SCHEME, "net::ERR_UNKNOWN_URL_SCHEME", url);
      return;
    }
    view->outcomes_[id].kind = NavigationOutcome::Kind::Loaded;
    view->Commit(frame, url, reply.status, reply.mimeType, std::move(reply.body));
  });
}

void HeadlessView::Commit(CefRefPtr<CefFrame> frame, const std::string& url, int status,
                          const std::string& mimeType, std::string body) {
  const int64_t id = frame->GetIdentifier();
  EngineLoadStart(browser_, frame);
  // Stored before the address and context callbacks, so code they run reads the new page.
  pages_[id] = {url, status, mimeType, std::move(body), false};
  EngineAddressChange(browser_, frame, url);
  pages_[id].hasContext = EngineContextCreated(browser_, frame) != nullptr;
  EngineLoadEnd(browser_, frame, status);
}

}  // namespace quorel::runtime::headless
