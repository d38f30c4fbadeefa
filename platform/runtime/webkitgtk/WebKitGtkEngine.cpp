#include "webkitgtk/WebKitGtkEngine.h"

#include <glib-unix.h>

#include <csignal>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/EngineTable.h"
#include "core/StartTrace.h"
#include "pagebridge/PageBridge.h"
#include "runtime/Thread.h"
#include "webkitgtk/BridgeTransport.h"
#include "webkitgtk/Downloads.h"
#include "webkitgtk/HelperFolder.h"
#include "webkitgtk/ViewObserver.h"
#include "webkitgtk/WebKitGtkView.h"
#include "webkitgtk/WebsiteData.h"

namespace quorel::runtime {

EngineEntry WebKitGtkEngineEntry() {
  return {
      "WebKitGTK", true, [] { return true; },
      []() -> std::unique_ptr<Engine> { return std::make_unique<webkitgtk::WebKitGtkEngine>(); }};
}

namespace webkitgtk {
namespace {

// Schemes WebKit serves itself; it refuses handlers for them.
bool IsBuiltInScheme(const std::string& scheme) {
  for (const char* builtIn : {"http", "https", "file", "data", "about", "blob", "ws", "wss"}) {
    if (scheme == builtIn) return true;
  }
  return false;
}

void FinishWithError(WebKitURISchemeRequest* request, int code, const char* text) {
  GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool HasHeader(const std::multimap<std::string, std::string>& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name) == 0) return true;
  }
  return false;
}

void FinishWithReply(WebKitURISchemeRequest* request, ResourceReply reply) {
  if (!reply.handled) {
    FinishWithError(request, WEBKIT_NETWORK_ERROR_FAILED, "The request was not handled");
    return;
  }
  // The stream takes the body over instead of copying it; WebKit may let go
  // of it on a thread of its own, which deleting a string allows.
  auto* body = new std::string(std::move(reply.body));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(
      response, static_cast<guint>(reply.status > 0 ? reply.status : 200),
      reply.statusText.empty() ? nullptr : reply.statusText.c_str());
  if (!reply.mimeType.empty()) {
    webkit_uri_scheme_response_set_content_type(response, reply.mimeType.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // fetch() shows a response's type only when it is a header as well.
  if (!reply.mimeType.empty() && !HasHeader(reply.headers, "Content-Type")) {
    soup_message_headers_append(headers, "Content-Type", reply.mimeType.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

namespace memory_limit {
// WebKit's memory-pressure handler in the web process: it frees caches from
// half the limit, more urgently from three quarters, and ends the process
// once it uses more than the whole limit, so a page that allocates without
// bound ends as a terminated web process (which the client recovers from)
// rather than taking the machine's memory until the system's OOM killer
// picks a process.
//
// It measures by reading the web process's /proc/self/smaps on that
// process's main thread: about 10 ms for a game's web process with a
// thousand mappings or more, during which the page neither draws nor runs.
// Measured once a second, that paused the page every second and took 1-2 %
// of the time of a run of queries. The limit itself is kept by the UI
// process's MemoryWatch, twice a second at the cost of a few small reads of
// /proc; what is left to WebKit's own measurement (when to free caches)
// keeps WebKit's default period.
constexpr double kPollIntervalSeconds = 30.0;

WebKitMemoryPressureSettings* NewSettings(unsigned limitMb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limitMb);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollIntervalSeconds);
  return settings;
}
}  // namespace memory_limit

namespace termination {
// A session manager or a script ending the program with SIGTERM (or the user
// with Ctrl+C, or the terminal it runs in going away with SIGHUP) gets the same
// orderly end as the close button: every window is asked to close, and the
// client ends the loop once the last one has gone; the engine then lets go of
// its context, so the page's storage is written out and closed.
gboolean OnTerminate(gpointer engine) {
  const std::vector<CefRefPtr<BrowserImpl>> open = OpenBrowsers();
  if (open.empty()) {
    static_cast<WebKitGtkEngine*>(engine)->Quit();
  } else {
    for (const auto& browser : open) browser->CloseBrowser(false);
  }
  return G_SOURCE_CONTINUE;
}
}  // namespace termination

WebKitGtkEngine::~WebKitGtkEngine() {
  Shutdown();
}

bool WebKitGtkEngine::Initialize(CefRefPtr<CefCommandLine> commandLine) {
  if (commandLine) ConfigureTestHooks(commandLine);
  KeepHelperFolderFromChildren();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  TraceStart("toolkit ready");
  terminateSource_ = g_unix_signal_add(SIGTERM, termination::OnTerminate, this);
  interruptSource_ = g_unix_signal_add(SIGINT, termination::OnTerminate, this);
  hangUpSource_ = g_unix_signal_add(SIGHUP, termination::OnTerminate, this);

  const unsigned memoryLimitMb = Observer()
                                     ? Observer()->WebMemoryLimitMb(QUOREL_WEB_MEMORY_LIMIT_MB)
                                     : QUOREL_WEB_MEMORY_LIMIT_MB;
  WebKitMemoryPressureSettings* memory = memory_limit::NewSettings(memoryLimitMb);
  WebKitWebsiteDataManager* websiteData = NewWebsiteDataManager();
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings",
                                             memory, "website-data-manager", websiteData, nullptr));
  g_object_unref(websiteData);
  webkit_memory_pressure_settings_free(memory);
  TraceStart("web context made");
  if (StartTraceOn()) {
    // Emitted just before the web process is launched.
    g_signal_connect(
        context_, "initialize-web-extensions",
        G_CALLBACK(+[](WebKitWebContext*, gpointer) { TraceStart("web process launch"); }),
        nullptr);
  }
  memoryWatch_ = std::make_unique<MemoryWatch>(memoryLimitMb);
  memoryWatch_->Start();
  contentManager_ = webkit_user_content_manager_new();
  bridge::Install(*this, OnSchemeRequest);
  schemes_.insert(pagebridge::kScheme);
  downloads::Watch(context_);

  TraceStart("bridge and downloads installed");
  settings_ = webkit_settings_new();
  // Popups are part of the runtime's contract: window.open opens a browser
  // whether or not a click started it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
  webkit_settings_set_enable_developer_extras(
      settings_, commandLine && commandLine->HasSwitch("enable-inspector"));
  // The page's element.requestFullscreen(): WebKit makes the top-level window
  // fullscreen and leaves it on document.exitFullscreen() or Escape.
  webkit_settings_set_enable_fullscreen(settings_, TRUE);
  return true;
}

void WebKitGtkEngine::Run() {
  if (quitRequested_) {
    quitRequested_ = false;
    return;
  }
  running_ = true;
  gtk_main();
  running_ = false;
  quitRequested_ = false;
}

void WebKitGtkEngine::Quit() {
  if (running_) {
    gtk_main_quit();
  } else {
    quitRequested_ = true;
  }
}

namespace {
// Tasks that a batch posts run in the same turn of the loop, a few rounds at
// most, so a process message and its answer need not wait for a turn each;
// beyond that the loop's other sources go first.
constexpr int kRounds = 4;

// Marks posted tasks as running for as long as it lives.
class Running {
 public:
  explicit Running(bool& running) : running_(running) { running_ = true; }
  ~Running() { running_ = false; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  bool& running_;
};
}  // namespace

void WebKitGtkEngine::Post(std::function<void()> task) {
  Push({std::move(task), false});
}

void WebKitGtkEngine::PostDelivery(std::function<void()> delivery) {
  Push({std::move(delivery), true});
}

void WebKitGtkEngine::Push(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool waits = task.delivery && deliveriesDue_;
  tasks_.push_back(std::move(task));
  if (!waits) ScheduleDrain();
}

void WebKitGtkEngine::ExpectDeliveries() {
  CEF_REQUIRE_UI_THREAD();
  std::lock_guard<std::mutex> lock(mutex_);
  deliveriesDue_ = true;
}

void WebKitGtkEngine::ScheduleDrain() {
  // One idle source runs the queue in order; idle sources alone need not.
  if (drainSource_ == 0)
    drainSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, this, nullptr);
}

gboolean WebKitGtkEngine::RunPosted(gpointer self) {
  auto* engine = static_cast<WebKitGtkEngine*>(self);
  if (engine->runningTasks_) {
    // A nested loop inside a delivery: posted tasks wait for it to end, as
    // they do for a nested loop inside any posted task; RunDeliveries
    // schedules them again.
    std::lock_guard<std::mutex> lock(engine->mutex_);
    engine->drainSource_ = 0;
    return G_SOURCE_REMOVE;
  }
  const Running running(engine->runningTasks_);
  const pagebridge::TaskBatch pageEvents;
  for (int round = 0; round < kRounds; ++round) {
    std::deque<Task> batch;
    {
      std::lock_guard<std::mutex> lock(engine->mutex_);
      batch.swap(engine->tasks_);
      if (batch.empty()) {
        engine->drainSource_ = 0;
        return G_SOURCE_REMOVE;
      }
    }
    for (Task& task : batch) {
      if (task.run) task.run();
    }
  }
  std::lock_guard<std::mutex> lock(engine->mutex_);
  if (!engine->tasks_.empty()) return G_SOURCE_CONTINUE;
  engine->drainSource_ = 0;
  return G_SOURCE_REMOVE;
}

void WebKitGtkEngine::TakeLeadingDeliveries(std::vector<Task>& batch) {
  batch.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  while (!tasks_.empty() && tasks_.front().delivery) {
    batch.push_back(std::move(tasks_.front()));
    tasks_.pop_front();
  }
  if (tasks_.empty() && drainSource_ != 0) {
    // Nothing is left for the idle source: the loop need not turn for it.
    g_source_remove(std::exchange(drainSource_, 0));
  }
}

void WebKitGtkEngine::RunDeliveries() {
  CEF_REQUIRE_UI_THREAD();
  if (!runningTasks_) RunLeadingDeliveries();
  // What is left over, or was posted since ExpectDeliveries and could not
  // run now, runs from the loop, in order.
  std::lock_guard<std::mutex> lock(mutex_);
  deliveriesDue_ = false;
  if (!tasks_.empty()) ScheduleDrain();
}

void WebKitGtkEngine::RunLeadingDeliveries() {
  {
    // The deliveries that these post wait for the next round, not for an idle source.
    std::lock_guard<std::mutex> lock(mutex_);
    deliveriesDue_ = true;
  }
  std::vector<Task> batch;
  TakeLeadingDeliveries(batch);
  if (batch.empty()) return;
  const Running running(runningTasks_);
  const pagebridge::TaskBatch pageEvents;
  for (int round = 0; round < kRounds && !batch.empty(); ++round) {
    for (Task& task : batch) {
      if (task.run) task.run();
    }
    TakeLeadingDeliveries(batch);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
}

void WebKitGtkEngine::Shutdown() {
  // Removing the last source of a signal gives the signal its default action back.
  if (terminateSource_) g_source_remove(std::exchange(terminateSource_, 0));
  if (interruptSource_) g_source_remove(std::exchange(interruptSource_, 0));
  if (hangUpSource_) g_source_remove(std::exchange(hangUpSource_, 0));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
    // The scheduled source must not find a destroyed engine.
    if (drainSource_ != 0) g_source_remove(std::exchange(drainSource_, 0));
  }
  memoryWatch_.reset();
  if (settings_) g_object_unref(std::exchange(settings_, nullptr));
  if (contentManager_) {
    bridge::Uninstall(*this);
    g_object_unref(std::exchange(contentManager_, nullptr));
  }
  if (context_) g_object_unref(std::exchange(context_, nullptr));
}

std::unique_ptr<BrowserView> WebKitGtkEngine::CreateView(BrowserImpl& browser,
                                                         const CefWindowInfo& windowInfo) {
  CEF_REQUIRE_UI_THREAD();
  if (!context_) return nullptr;
  WebKitWebView* related = std::exchange(popupOpener_, nullptr);
  return std::make_unique<WebKitGtkView>(*this, browser, windowInfo, related);
}

void WebKitGtkEngine::SchemeRegistered(const std::string& scheme) {
  CEF_REQUIRE_UI_THREAD();
  if (!context_ || IsBuiltInScheme(scheme) || !schemes_.insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), OnSchemeRequest, this, nullptr);
  // Secure and CORS-enabled, so the scheme's pages may load their own
  // scripts, style sheets and files and fetch() them from their origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void WebKitGtkEngine::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer /*self*/) {
  WebKitGtkView* view = WebKitGtkView::FromWebView(webkit_uri_scheme_request_get_web_view(request));
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (g_strcmp0(webkit_uri_scheme_request_get_scheme(request), pagebridge::kScheme) == 0) {
    TraceStart("first bridge request");
    bridge::ServeRequest(view, request);
    return;
  }
  if (!EngineHasSchemeHandler(uri)) {
    FinishWithError(request, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "No handler for the address");
    return;
  }
  TraceStart("first request from the web process");
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefFrame> frame;
  if (view && view->Alive()) {
    browser = &view->Browser();
    frame = view->Browser().GetMainFrame();
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  g_object_ref(request);
  EngineRequestResource(browser, frame, uri, method ? method : "GET",
                        [request](ResourceReply reply) {
                          FinishWithReply(request, std::move(reply));
                          g_object_unref(request);
                        });
}

cef_errorcode_t ErrorCodeOf(const GError* error) {
  if (!error) return ERR_FAILED;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return ERR_UNKNOWN_URL_SCHEME;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return ERR_FILE_NOT_FOUND;
      default:
        return ERR_FAILED;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return ERR_ABORTED;
  }
  if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
  return ERR_FAILED;
}

const char* ErrorTextOf(cef_errorcode_t code) {
  switch (code) {
    case ERR_ABORTED:
      return "net::ERR_ABORTED";
    case ERR_FILE_NOT_FOUND:
      return "net::ERR_FILE_NOT_FOUND";
    case ERR_NAME_NOT_RESOLVED:
      return "net::ERR_NAME_NOT_RESOLVED";
    case ERR_UNKNOWN_URL_SCHEME:
      return "net::ERR_UNKNOWN_URL_SCHEME";
    default:
      return "net::ERR_FAILED";
  }
}

cef_termination_status_t TerminationStatusOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return TS_PROCESS_CRASHED;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return TS_PROCESS_OOM;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return TS_PROCESS_WAS_KILLED;
  }
  return TS_ABNORMAL_TERMINATION;
}

cef_navigation_type_t NavigationTypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NAVIGATION_LINK_CLICKED;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NAVIGATION_FORM_SUBMITTED;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NAVIGATION_BACK_FORWARD;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NAVIGATION_RELOAD;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NAVIGATION_FORM_RESUBMITTED;
    default:
      return NAVIGATION_OTHER;
  }
}

}  // namespace webkitgtk
}  // namespace quorel::runtime
