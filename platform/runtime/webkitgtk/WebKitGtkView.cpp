/*
 * Puts a browser of the runtime into a GTK top-level window with a WebKit web view, and carries
 * calls and events between the two. Loads, reloads and closing come in from the runtime and go to
 * WebKit; signals of the web view and the window come back through static handlers, which get the
 * view as their data and pass the event on to the Engine functions. Handlers that report to the
 * browser check Alive() first. They share notes about the load in progress: the addresses
 * LoadString asked for, the sequence number at its start and whether it failed. Destroy ends it
 * all by disconnecting the handlers before the widgets go.
 */
#include "webkitgtk/WebKitGtkView.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/StartTrace.h"
#include "runtime/Thread.h"
#include "webkitgtk/Downloads.h"
#include "webkitgtk/KeyEvents.h"
#include "webkitgtk/ViewObserver.h"
#include "webkitgtk/WebKitGtkEngine.h"

namespace quorel::runtime::webkitgtk {
namespace {

// The web view carries a pointer to its WebKitGtkView under this key. The constructor sets it and
// Destroy clears it, so FromWebView can find the view from a widget that WebKit hands over.
constexpr const char* kViewKey = "quorel-view";
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

// Commands of the runtime's own context menu (EngineContextMenu) that no
// client handled.
void RunDefaultMenuCommand(WebKitWebView* webView, int commandId) {
  switch (commandId) {
    case MENU_ID_BACK:
      webkit_web_view_go_back(webView);
      break;
    case MENU_ID_FORWARD:
      webkit_web_view_go_forward(webView);
      break;
    case MENU_ID_RELOAD:
      webkit_web_view_reload(webView);
      break;
    // Any other command has no default action and is ignored.
    default:
      break;
  }
}

// What a menu item must remember until it is chosen. The reference keeps the browser object valid
// as long as the item's handler exists; the position and the link are copies, since the click's
// event and hit test belong to the signal that brought them.
struct MenuCommand {
  CefRefPtr<BrowserImpl> browser;
  int commandId;
  int x;
  int y;
  std::string link;
};

// The client's handler is asked first; the default action runs only when there is no handler or it
// returns false.
void OnMenuCommand(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
  auto* command = static_cast<MenuCommand*>(data);
  BrowserImpl& browser = *command->browser;
  // The reference keeps the object, but the browser may have closed while the menu was open.
  if (browser.IsClosed()) return;
  CefRefPtr<CefClient> client = browser.GetClient();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  CefRefPtr<CefContextMenuParams> params =
      new CefContextMenuParams(command->x, command->y, command->link);
  if (handler && handler->OnContextMenuCommand(&browser, browser.GetMainFrame(), params,
                                               command->commandId, 0)) {
    return;
  }
  // Fetched only after the client's handler has run, and checked at both steps, because the
  // handler may have closed the browser.
  if (auto* view = static_cast<WebKitGtkView*>(browser.View())) {
    if (view->WebView()) RunDefaultMenuCommand(view->WebView(), command->commandId);
  }
}

// GLib calls this when the signal handler is let go, whether or not the item was chosen, so each
// command is freed once, along with its browser reference.
void DeleteMenuCommand(gpointer data, GClosure* /*closure*/) {
  delete static_cast<MenuCommand*>(data);
}

// The keys that open the web inspector when the runtime was started with
// --enable-inspector: F12, and Ctrl+Shift+I as in the common browsers.
bool IsInspectorKey(const GdkEventKey& key) {
  // Other bits of the state, such as Caps Lock and Num Lock, are masked out; otherwise F12 would
  // not match while Num Lock is on.
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
  const guint modifiers = key.state & kModifiers;
  if (key.keyval == GDK_KEY_F12) return modifiers == 0;
  return gdk_keyval_to_lower(key.keyval) == GDK_KEY_i &&
         modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
}

}  // namespace

namespace no_window_manager {
// Maximising is the window manager's job; without one (a bare X server, as
// under Xvfb) the request is ignored and the window keeps its default size.
// Sizing it to the monitor's work area gives the same picture either way; a
// window manager that maximises replaces this size anyway.
void FillWorkArea(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // A display need not name a primary monitor; its first one is taken then.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width > 0 && area.height > 0) {
    // A default size counts only until the window is first shown, so this has to run before the
    // constructor shows it.
    gtk_window_set_default_size(window, area.width, area.height);
    gtk_window_move(window, area.x, area.y);
  }
}
}  // namespace no_window_manager

// A non-null `related` makes the view a popup of that web view. The handlers are connected before
// the window is shown, so no signal of the showing is missed.
WebKitGtkView::WebKitGtkView(WebKitGtkEngine& engine, BrowserImpl& browser,
                             const CefWindowInfo& windowInfo, WebKitWebView* related)
    : engine_(engine), browser_(browser), documents_(browser) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, windowInfo.window_name.ToString().c_str());
  // One unusable dimension discards both: a width of 800 with a height of 0 gives 1024 x 768, not
  // 800 x 768.
  const bool defaultSize = windowInfo.width == CW_USEDEFAULT || windowInfo.width <= 0 ||
                           windowInfo.height == CW_USEDEFAULT || windowInfo.height <= 0;
  gtk_window_set_default_size(window, defaultSize ? kDefaultWidth : windowInfo.width,
                              defaultSize ? kDefaultHeight : windowInfo.height);
  // A position needs both coordinates; with either left to the default, the window manager places
  // the window.
  if (windowInfo.x != CW_USEDEFAULT && windowInfo.y != CW_USEDEFAULT) {
    gtk_window_move(window, windowInfo.x, windowInfo.y);
  }
  if (windowInfo.style & WS_MAXIMIZE) {
    gtk_window_maximize(window);
    no_window_manager::FillWorkArea(window);
  }

  if (related) {
    // A popup shares its opener's web process and its settings, and WebKit
    // shows it once its first page is ready.
    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    // Keeps the constructor from showing the window; OnReadyToShow shows it and clears the flag.
    showWhenReady_ = true;
  } else {
    // The context and the content manager can be set only while the object is being constructed,
    // so they are passed as properties here rather than by setters.
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.Context(),
                                            "user-content-manager", engine.ContentManager(),
                                            "settings", engine.Settings(), nullptr));
  }
  // A new widget has a floating reference. Sinking it gives this object a reference of its own, so
  // the web view outlives the window's destruction until Destroy lets go of it.
  g_object_ref_sink(webView_);
  TraceStart("first web view made");
  g_object_set_data(G_OBJECT(webView_), kViewKey, this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
  handle_.style = static_cast<LONG>(windowInfo.style);
  handle_.exStyle = static_cast<LONG>(windowInfo.ex_style);
  handle_.Attach(window);
  Connect();
  TraceStart("first view's widgets made");
  if (!showWhenReady_) gtk_widget_show_all(window_);
  TraceStart("first view shown");
}

WebKitGtkView::~WebKitGtkView() {
  Destroy();
}

// Null for a web view that Destroy has already cut loose as well as for a null argument, so
// callers must expect it.
WebKitGtkView* WebKitGtkView::FromWebView(WebKitWebView* webView) {
  if (!webView) return nullptr;
  return static_cast<WebKitGtkView*>(g_object_get_data(G_OBJECT(webView), kViewKey));
}

// Every handler is connected with `this` as its data, which is what Disconnect matches on.
void WebKitGtkView::Connect() {
  g_signal_connect(webView_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(webView_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(webView_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(webView_, "notify::title", G_CALLBACK(OnTitle), this);
  g_signal_connect(webView_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(webView_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(webView_, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
  g_signal_connect(webView_, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  // The window's key press is connected twice. This handler runs before GTK passes the key to the
  // focused widget; the one connected after runs only if nobody on the way answered TRUE.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(OnKeyLeft), this);
  g_signal_connect(webView_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(webView_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
}

void WebKitGtkView::Disconnect() {
  g_signal_handlers_disconnect_by_data(webView_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
}

// This only starts the navigation; WebKit asks OnDecidePolicy about it, where the client may still
// refuse.
void WebKitGtkView::LoadUrl(CefRefPtr<CefFrame> /*frame*/, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  // WebKit navigates only the top frame from here; a subframe's own page
  // navigates it.
  if (webView_) webkit_web_view_load_uri(webView_, url.c_str());
  TraceStart("first load asked");
}

void WebKitGtkView::Reload() {
  CEF_REQUIRE_UI_THREAD();
  // After the web process ended this starts a new one on the same page.
  if (webView_) webkit_web_view_reload(webView_);
}

void WebKitGtkView::LoadString(CefRefPtr<CefFrame> /*frame*/, const std::string& html,
                               const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!webView_) return;
  // Noted before the load starts, because the handlers can recognise the runtime's own page only
  // by its address.
  ownLoads_.insert(url);
  // The address is given twice: as the one the page is shown under and as the base for its
  // relative links.
  webkit_web_view_load_alternate_html(webView_, html.c_str(), url.c_str(), url.c_str());
}

void WebKitGtkView::ExitFullscreen() {
  CEF_REQUIRE_UI_THREAD();
  // WebKitGTK has no call for it; the page's own API leaves the fullscreen
  // and tells the page, as Escape would.
  if (webView_) {
    // The promise is rejected when nothing is fullscreen, and the catch swallows that. The length
    // -1 means the script ends at its null character; with no callback, the result is dropped.
    webkit_web_view_evaluate_javascript(webView_, "document.exitFullscreen().catch(() => {})", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// A second call returns at once, so the destructor may follow an explicit Destroy.
void WebKitGtkView::Destroy() {
  if (!webView_) return;
  // Told first, while the window still exists to give its title.
  if (ViewObserver* observer = Observer()) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    observer->WindowClosing(title ? title : "");
  }
  // The handlers go first, so that nothing the steps below set off calls back into a half-closed
  // view.
  Disconnect();
  g_object_set_data(G_OBJECT(webView_), kViewKey, nullptr);
  documents_.Close();
  handle_.Detach();
  gtk_widget_destroy(window_);
  window_ = nullptr;
  // The member is cleared before the last reference is dropped, so code that runs during the
  // release already finds no web view.
  g_object_unref(std::exchange(webView_, nullptr));
}

// Answers in a fixed order: page content becomes a download, the runtime's own pages pass, and the
// client decides on the rest. TRUE means the decision has been made here; FALSE leaves it to
// WebKit, as for the policy of a response.
gboolean WebKitGtkView::OnDecidePolicy(WebKitWebView* /*webView*/, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return FALSE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  if (downloads::IsPageContent(url)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The client is not asked about a page LoadString shows. The entry is spent here, so it does
    // not excuse a later navigation to the same address.
    const auto own = view->ownLoads_.find(url);
    if (own != view->ownLoads_.end()) {
      view->ownLoads_.erase(own);
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // A navigation may aim at a named frame, which is looked up; a new window is reported for the
  // main frame.
  CefRefPtr<CefFrame> frame =
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
          ? view->documents_.FrameForTarget(webkit_navigation_action_get_frame_name(action))
          : view->browser_.GetMainFrame();
  const bool cancel =
      EngineBeforeNavigation(view->browser_, frame, url,
                             NavigationTypeOf(webkit_navigation_action_get_navigation_type(action)),
                             webkit_navigation_action_is_redirect(action),
                             webkit_navigation_action_is_user_gesture(action));
  // The client may have run just before, so from here on only WebKit's decision is touched, not
  // the view.
  if (cancel) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

void WebKitGtkView::OnLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return;
  BrowserImpl& browser = view->browser_;
  const char* uri = webkit_web_view_get_uri(webView);
  const std::string url = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      TraceStart("first load started");
      // The commit needs the boundary as it was at the start. If 5 is noted here, the commit calls
      // ReleaseBefore(5), which spares documents the new page registered in between.
      view->loadStartSequence_ = view->documents_.NextSequence();
      break;
    case WEBKIT_LOAD_COMMITTED:
      TraceStart("first load committed");
      // The documents of the old page are gone; the new page's own came after the start.
      view->documents_.ReleaseBefore(view->loadStartSequence_);
      // Reset at each commit, so the mark of an earlier page does not stick to this one.
      view->ownLoadCommitted_ = false;
      if (const auto own = view->ownLoads_.find(url); own != view->ownLoads_.end()) {
        view->ownLoads_.erase(own);
        view->ownLoadCommitted_ = true;
      }
      EngineAddressChange(browser, browser.GetMainFrame(), url);
      EngineLoadStart(browser, browser.GetMainFrame());
      break;
    case WEBKIT_LOAD_FINISHED: {
      TraceStart("first load finished");
      // WebKit ends a failed load with FINISHED too; the failure was its end.
      if (std::exchange(view->loadFailed_, false)) break;
      // Stays 200 when there is no response or its code is 0, as for loads that do not use HTTP; a
      // server's 404 is passed on as 404.
      int status = 200;
      if (WebKitWebResource* resource = webkit_web_view_get_main_resource(webView)) {
        if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
          const guint code = webkit_uri_response_get_status_code(response);
          if (code != 0) status = static_cast<int>(code);
        }
      }
      ViewObserver* observer = Observer();
      if (observer) observer->LoadEnded(status, url);
      EngineLoadEnd(browser, browser.GetMainFrame(), status);
      // The client has just heard of the end and may have closed the view in that call.
      if (observer && view->Alive()) {
        observer->PageSettled(webView, browser.IsPopup(), view->ownLoadCommitted_);
      }
      break;
    }
    default:
      break;
  }
}

gboolean WebKitGtkView::OnLoadFailed(WebKitWebView* /*webView*/, WebKitLoadEvent /*event*/,
                                     gchar* uri, GError* error, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return TRUE;
  // For example, a cancelled load becomes ERR_ABORTED and is reported with the text
  // "net::ERR_ABORTED".
  const cef_errorcode_t code = ErrorCodeOf(error);
  const std::string url = uri ? uri : "";
  // Set before the client is told, so the FINISHED that follows is not reported as a successful
  // end.
  view->loadFailed_ = true;
  if (ViewObserver* observer = Observer()) observer->LoadFailed(code, url);
  // The client shows its own page for errors (or none); WebKit's stays away.
  EngineLoadError(view->browser_, view->browser_.GetMainFrame(), code, ErrorTextOf(code), url);
  return TRUE;
}

void WebKitGtkView::OnTitle(GObject* object, GParamSpec* /*spec*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  EngineTitleChange(view->browser_, title ? title : "");
}

// TRUE suppresses the menu and FALSE lets WebKit show it, by then refilled with the runtime's
// items.
gboolean WebKitGtkView::OnContextMenu(WebKitWebView* /*webView*/, WebKitContextMenu* menu,
                                      GdkEvent* event, WebKitHitTestResult* hit, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return TRUE;
  gdouble x = 0;
  gdouble y = 0;
  // Without an event the position stays 0, 0.
  if (event) gdk_event_get_coords(event, &x, &y);
  const char* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  const std::string linkUrl = link ? link : "";
  CefRefPtr<CefMenuModel> model =
      EngineContextMenu(view->browser_, view->browser_.GetMainFrame(), static_cast<int>(x),
                        static_cast<int>(y), linkUrl);
  if (ViewObserver* observer = Observer()) observer->ContextMenu(model ? model->GetCount() : 0);
  if (!model || model->GetCount() == 0) return TRUE;
  webkit_context_menu_remove_all(menu);
  for (const auto& item : model->Items()) {
    // A negative command marks a separator.
    if (item.commandId < 0) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      continue;
    }
    // The command makes the name distinct within the menu: command 100 gives "quorel-menu-100".
    const std::string name = "quorel-menu-" + std::to_string(item.commandId);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    // The signal connection owns the new command and frees it through DeleteMenuCommand.
    g_signal_connect_data(action, "activate", G_CALLBACK(OnMenuCommand),
                          new MenuCommand{&view->browser_, item.commandId, static_cast<int>(x),
                                          static_cast<int>(y), linkUrl},
                          DeleteMenuCommand, GConnectFlags(0));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                         G_ACTION(action), item.label.ToString().c_str(), nullptr));
    // The menu item holds its own reference to the action, so the local one is dropped.
    g_object_unref(action);
  }
  return FALSE;
}

// WebKit expects the new window's web view in return; null means that no window opens.
GtkWidget* WebKitGtkView::OnCreate(WebKitWebView* webView, WebKitNavigationAction* action,
                                   gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* name = webkit_navigation_action_get_frame_name(action);
  // Set just for the call below: the engine's CreateView takes the opener from there and makes the
  // popup's view related to it.
  view->engine_.SetPopupOpener(webView);
  CefRefPtr<BrowserImpl> popup =
      EnginePopup(view->browser_, view->browser_.GetMainFrame(), uri ? uri : "", name ? name : "");
  // Cleared even if no view was created, or the next ordinary browser would be tied to this
  // opener.
  view->engine_.SetPopupOpener(nullptr);
  auto* popupView = popup ? static_cast<WebKitGtkView*>(popup->View()) : nullptr;
  if (!popupView || !popupView->webView_) return nullptr;
  // WebKit loads the popup's first page into the view itself.
  return GTK_WIDGET(popupView->webView_);
}

// Does nothing visible for an ordinary view, whose flag was never set.
void WebKitGtkView::OnReadyToShow(WebKitWebView* /*webView*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (view->showWhenReady_ && view->window_) gtk_widget_show_all(view->window_);
  view->showWhenReady_ = false;
}

// The page asked to close its window; this takes the same way as the window's close button.
void WebKitGtkView::OnClose(WebKitWebView* /*webView*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (view->Alive()) EngineRequestClose(view->browser_);
}

void WebKitGtkView::OnWebProcessTerminated(WebKitWebView* webView,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return;
  // Every document of the page went with its process: their contexts are
  // released (the render side cancels their queries at the browser side)
  // and what the runtime still owed them is dropped, so nothing of the dead
  // page is called back or waited for.
  const size_t documents = view->documents_.Count();
  // The next sequence number lies beyond every document so far, so all are released. The count was
  // taken before, for the observer.
  view->documents_.ReleaseBefore(view->documents_.NextSequence());
  // The load notes go too: a leftover address would let a later navigation past the client, and a
  // leftover failure would swallow the end of the next load.
  view->ownLoads_.clear();
  view->ownLoadCommitted_ = false;
  view->loadFailed_ = false;
  // The memory watch's word comes before WebKit's reason: a process it ended is reported as out of
  // memory even if WebKit calls it terminated by API.
  const cef_termination_status_t status =
      view->engine_.EndedForMemory() ? TS_PROCESS_OOM : TerminationStatusOf(reason);
  if (ViewObserver* observer = Observer()) {
    observer->WebProcessTerminated(webView, view->browser_.IsPopup(), static_cast<int>(status),
                                   documents);
  }
  // Comes last, so a client that reloads from within this call starts from cleared state.
  EngineRenderProcessTerminated(view->browser_, status);
}

gboolean WebKitGtkView::OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  // The client decides (DoClose); the core destroys the window if it may go.
  if (view->Alive()) EngineRequestClose(view->browser_);
  // TRUE keeps GTK from destroying the window on its own, even when the client has refused to
  // close.
  return TRUE;
}

gboolean WebKitGtkView::OnKeyPress(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return FALSE;
  // The client sees the key before the page does; TRUE ends its way here, and the inspector's keys
  // are looked at only afterwards.
  if (EnginePreKeyEvent(view->browser_, ToKeyEvent(*event), event)) return TRUE;
  if (!IsInspectorKey(*event)) return FALSE;
  // Without the switch the keys are the page's, like any other.
  WebKitSettings* settings = webkit_web_view_get_settings(view->webView_);
  if (!webkit_settings_get_enable_developer_extras(settings)) return FALSE;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view->webView_));
  return TRUE;
}

// Reached when neither the page nor the window's widgets took the key.
gboolean WebKitGtkView::OnKeyLeft(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (!view->Alive()) return FALSE;
  // The last stop of a key: the client gets it a second time, now as one that nobody used.
  return EngineKeyEvent(view->browser_, ToKeyEvent(*event), event) ? TRUE : FALSE;
}

// WebKit makes the top-level window fullscreen and back itself (the
// handlers answer FALSE to let it); the client hears of the change.
gboolean WebKitGtkView::OnEnterFullscreen(WebKitWebView* /*webView*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  if (view->Alive()) EngineFullscreenModeChange(view->browser_, true);
  return FALSE;
}

gboolean WebKitGtkView::OnLeaveFullscreen(WebKitWebView* /*webView*/, gpointer self) {
  auto* view = static_cast<WebKitGtkView*>(self);
  // Also reached after ExitFullscreen, which leaves through the page's own API.
  if (view->Alive()) EngineFullscreenModeChange(view->browser_, false);
  return FALSE;
}

}  // namespace quorel::runtime::webkitgtk
