// The windowed engine: GTK 3 top-level windows that each hold a WebKitGTK web
// view.
//
// Pages talk to the runtime through a small script that every document gets
// before its own scripts run (PageBridge.cpp). It reaches the engine through a
// private URL scheme with synchronous requests, so a document's script
// context and its native functions exist before the page's first script, and
// a native call answers its return value at once. Callbacks into the page
// travel back on a long-poll request of the same scheme.
//
// Threads: everything here runs on the UI thread (the GTK main loop), except
// WebKitGtkEngine::Post, which any thread may call.
#pragma once

#include <windows.h>

#include <quorel/win32_window.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/RuntimeCore.h"

namespace quorel::runtime::webkitgtk {

class WebKitGtkView;
class WebKitGtkEngine;

// The HWND of one top-level window. Handles stay valid for the life of the
// process (SetClassLongW may be called on a handle whose window is gone), so
// the engine keeps every one it made and only forgets their GTK windows.
class GtkWindowHandle : public HWND__ {
 public:
  void SetIcon(HICON icon) override;
  void Attach(GtkWindow* window) { window_ = window; }
  void Detach() { window_ = nullptr; }

 private:
  GtkWindow* window_ = nullptr;
};

// One document of one frame, from its bridge script's first request until the
// document goes. Owned by its view.
struct Document {
  std::string token;
  std::string framePath;
  CefRefPtr<CefFrame> frame;
  CefRefPtr<CefV8Context> context;
  // Order of creation within the view; older documents go when a page commits.
  uint64_t sequence = 0;
  // Calls of page functions waiting for the page's next poll (JSON texts).
  std::deque<std::string> events;
  // Handles of page functions the runtime no longer holds.
  std::vector<int64_t> releasedHandles;
  // Page functions the runtime still holds; the page polls while this is positive.
  int liveFunctions = 0;
  // The page's poll request, answered when events arrive (holds a reference).
  WebKitURISchemeRequest* pendingPoll = nullptr;
};

namespace bridge {
// The scheme of the page bridge; registered secure and CORS-enabled so
// documents of every origin may call it.
inline constexpr const char* kScheme = "quorel-bridge";
// The script every document runs first.
const char* PageScript();
// A request of the bridge scheme from a view's page.
void HandleRequest(WebKitGtkView& view, WebKitURISchemeRequest* request);
// Answers the page's pending poll of a document, when it has one and something to say.
void WakePoll(Document& document, bool force);
}  // namespace bridge

// The test-only switch --e2e-probe: reports what a user would see (load
// results, the text of pages the runtime showed, the menu of a right-click,
// the window title) on stderr, right-clicks the first page once, and closes
// a window that shows an error page the way its close button would.
//
// The test-only switch --e2e-probe-script=FILE drives a page: each line of
// FILE (blank lines and lines starting with '#' skipped) is the body of an
// async JavaScript function, run in the main frame of the first window once
// its first page has loaded, the next line once the promise of the one before
// has settled. Each prints "script N done [VALUE]" or "script N error TEXT";
// an error closes the window. Lines run independently of --e2e-probe.
namespace probe {
bool Enabled();
void Enable();
void Line(const std::string& text);
void LoadScript(const std::string& path);
void StartScript(WebKitWebView* webView);
}  // namespace probe

class WebKitGtkView : public BrowserView {
 public:
  // `related` is the opener's web view for a popup (null otherwise).
  WebKitGtkView(WebKitGtkEngine& engine, BrowserImpl& browser, const CefWindowInfo& windowInfo,
                WebKitWebView* related);
  ~WebKitGtkView() override;

  // BrowserView
  HWND WindowHandle() override { return handle_; }
  void LoadUrl(CefRefPtr<CefFrame> frame, const std::string& url) override;
  void LoadString(CefRefPtr<CefFrame> frame, const std::string& html,
                  const std::string& url) override;
  void Destroy() override;

  BrowserImpl& Browser() { return browser_; }
  bool Alive() const { return webView_ != nullptr && !browser_.IsClosed(); }
  WebKitWebView* WebView() const { return webView_; }
  GtkWidget* Window() const { return window_; }
  // The view of a web view this engine made (null for others).
  static WebKitGtkView* FromWebView(WebKitWebView* webView);

  // Documents (PageBridge.cpp).
  std::shared_ptr<Document> FindDocument(const std::string& token) const;
  std::shared_ptr<Document> AddDocument(const std::string& token, const std::string& framePath,
                                        const std::string& frameName);
  void ReleaseDocument(const std::string& token);
  // Releases the documents made before `sequence` and forgets the subframes
  // they lived in (a new page replaced them).
  void ReleaseDocumentsBefore(uint64_t sequence);
  // The frame a navigation of WebKit's target frame name belongs to.
  CefRefPtr<CefFrame> FrameForTarget(const char* frameName);

 private:
  void Connect();
  void Disconnect();
  CefRefPtr<CefFrame> FrameForPath(const std::string& path, const std::string& name);

  static gboolean OnDecidePolicy(WebKitWebView* webView, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* webView, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static void OnTitle(GObject* object, GParamSpec* spec, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* webView, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* webView, WebKitNavigationAction* action, gpointer self);
  static void OnReadyToShow(WebKitWebView* webView, gpointer self);
  static void OnClose(WebKitWebView* webView, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);

  WebKitGtkEngine& engine_;
  BrowserImpl& browser_;
  GtkWindowHandle* handle_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webView_ = nullptr;
  bool showWhenReady_ = false;
  // Addresses LoadString is showing: their navigation is the runtime's own.
  std::multiset<std::string> ownLoads_;
  bool ownLoadCommitted_ = false;
  bool loadFailed_ = false;
  uint64_t nextSequence_ = 1;
  uint64_t loadStartSequence_ = 0;
  std::map<std::string, std::shared_ptr<Document>> documents_;
  std::map<std::string, CefRefPtr<CefFrame>> subframes_;
  bool probeClicked_ = false;
};

class WebKitGtkEngine : public Engine {
 public:
  WebKitGtkEngine() = default;
  ~WebKitGtkEngine() override;

  const char* Name() const override { return "WebKitGTK"; }
  bool Initialize(CefRefPtr<CefCommandLine> commandLine) override;
  void Run() override;
  void Quit() override;
  void Post(std::function<void()> task) override;
  void Shutdown() override;
  std::unique_ptr<BrowserView> CreateView(BrowserImpl& browser,
                                          const CefWindowInfo& windowInfo) override;
  void SchemeRegistered(const std::string& scheme) override;

  WebKitWebContext* Context() const { return context_; }
  WebKitUserContentManager* ContentManager() const { return contentManager_; }
  WebKitSettings* Settings() const { return settings_; }
  // The opener's web view while WebKit asks for a popup's view.
  void SetPopupOpener(WebKitWebView* opener) { popupOpener_ = opener; }
  GtkWindowHandle* NewHandle();

 private:
  static gboolean RunPosted(gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitWebView* popupOpener_ = nullptr;
  std::set<std::string> schemes_;
  bool running_ = false;
  bool quitRequested_ = false;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drainScheduled_ = false;
};

// Network error codes of the runtime for WebKit's load errors.
cef_errorcode_t ErrorCodeOf(const GError* error);
// The runtime's text of an error code ("net::ERR_ABORTED"), the same on every engine.
const char* ErrorTextOf(cef_errorcode_t code);
// The runtime's navigation type of a WebKit navigation type.
cef_navigation_type_t NavigationTypeOf(WebKitNavigationType type);

}  // namespace quorel::runtime::webkitgtk
