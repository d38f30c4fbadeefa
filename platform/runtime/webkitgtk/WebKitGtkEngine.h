// The windowed engine: GTK 3 top-level windows that each hold a WebKitGTK web
// view (WebKitGtkView.h); pages reach the runtime through the page bridge
// (pagebridge/PageBridge.h, carried by BridgeTransport.h).
//
// Threads: everything here runs on the UI thread (the GTK main loop), except
// WebKitGtkEngine::Post and PostDelivery, which any thread may call.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/RuntimeCore.h"
#include "webkitgtk/MemoryWatch.h"

namespace quorel::runtime::webkitgtk {

class WebKitGtkEngine : public Engine {
 public:
  WebKitGtkEngine() = default;
  ~WebKitGtkEngine() override;

  const char* Name() const override { return "WebKitGTK"; }
  bool Initialize(CefRefPtr<CefCommandLine> commandLine) override;
  void Run() override;
  void Quit() override;
  void Post(std::function<void()> task) override;
  void PostDelivery(std::function<void()> delivery) override;
  // UI thread, when one of WebKit's callbacks that may have sent process
  // messages is about to return: runs the deliveries at the head of the posted
  // tasks (and those they post, a few rounds at most) as one batch, so that
  // their answers leave in this callback instead of a turn of the loop later.
  // Nothing runs while another task waits before them or while posted tasks
  // are running already (a nested loop inside one of them).
  void RunDeliveries();
  // UI thread, when one of those callbacks begins: until RunDeliveries, a
  // delivery posted waits for it instead of adding the idle source that runs
  // posted tasks (which RunDeliveries would remove again at once); other
  // tasks are scheduled as ever.
  void ExpectDeliveries();
  // Also gives SIGTERM and SIGINT back to the process: after it a signal ends
  // the process as usual.
  void Shutdown() override;
  std::unique_ptr<BrowserView> CreateView(BrowserImpl& browser,
                                          const CefWindowInfo& windowInfo) override;
  void SchemeRegistered(const std::string& scheme) override;

  WebKitWebContext* Context() const { return context_; }
  WebKitUserContentManager* ContentManager() const { return contentManager_; }
  WebKitSettings* Settings() const { return settings_; }
  // The opener's web view while WebKit asks for a popup's view.
  void SetPopupOpener(WebKitWebView* opener) { popupOpener_ = opener; }
  // Whether the memory watch ended a web process that is being reported gone.
  bool EndedForMemory() const { return memoryWatch_ && memoryWatch_->EndedOne(); }

 private:
  static gboolean RunPosted(gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitWebView* popupOpener_ = nullptr;
  std::unique_ptr<MemoryWatch> memoryWatch_;
  std::set<std::string> schemes_;
  bool running_ = false;
  bool quitRequested_ = false;
  // The GLib sources that turn SIGTERM and SIGINT into an orderly close.
  guint terminateSource_ = 0;
  guint interruptSource_ = 0;
  guint hangUpSource_ = 0;

  struct Task {
    std::function<void()> run;
    bool delivery = false;
  };
  void Push(Task task);
  // Adds the idle source that runs the posted tasks, unless there is one; mutex_ held.
  void ScheduleDrain();
  // RunDeliveries' rounds, when no posted task is running; leftovers go back to the head.
  void RunLeadingDeliveries();
  // Takes the tasks RunDeliveries may run now, the deliveries at the head, into the batch
  // (emptied first, its room kept).
  void TakeLeadingDeliveries(std::vector<Task>& batch);

  std::mutex mutex_;
  std::deque<Task> tasks_;
  // The idle source that runs the posted tasks; 0 when none is scheduled.
  guint drainSource_ = 0;
  // Posted tasks are running (RunPosted or RunDeliveries); UI thread only.
  bool runningTasks_ = false;
  // Between ExpectDeliveries and RunDeliveries; mutex_ held.
  bool deliveriesDue_ = false;
};

// Network error codes of the runtime for WebKit's load errors.
cef_errorcode_t ErrorCodeOf(const GError* error);
// The runtime's text of an error code ("net::ERR_ABORTED"), the same on every engine.
const char* ErrorTextOf(cef_errorcode_t code);
// The runtime's termination status of the reason a web process ended.
cef_termination_status_t TerminationStatusOf(WebKitWebProcessTerminationReason reason);
// The runtime's navigation type of a WebKit navigation type.
cef_navigation_type_t NavigationTypeOf(WebKitNavigationType type);

}  // namespace quorel::runtime::webkitgtk
