// One browser's window of the windowed engine: a GTK top-level window that
// holds a WebKitGTK web view, and the documents of its frames.
//
// Threads: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/Engine.h"
#include "core/RuntimeCore.h"
#include "pagebridge/Documents.h"
#include "webkitgtk/GtkWindowHandle.h"

namespace quorel::runtime::webkitgtk {

class WebKitGtkEngine;

class WebKitGtkView : public BrowserView {
 public:
  // `related` is the opener's web view for a popup (null otherwise).
  WebKitGtkView(WebKitGtkEngine& engine, BrowserImpl& browser, const CefWindowInfo& windowInfo,
                WebKitWebView* related);
  ~WebKitGtkView() override;

  // BrowserView
  HWND WindowHandle() override { return &handle_; }
  void LoadUrl(CefRefPtr<CefFrame> frame, const std::string& url) override;
  void Reload() override;
  void LoadString(CefRefPtr<CefFrame> frame, const std::string& html,
                  const std::string& url) override;
  void ExitFullscreen() override;
  void Destroy() override;

  BrowserImpl& Browser() { return browser_; }
  bool Alive() const { return webView_ != nullptr && !browser_.IsClosed(); }
  WebKitWebView* WebView() const { return webView_; }
  GtkWidget* Window() const { return window_; }
  // The view of a web view this engine made (null for others).
  static WebKitGtkView* FromWebView(WebKitWebView* webView);

  // The documents of the view's frames (the page bridge's).
  pagebridge::Documents& PageDocuments() { return documents_; }

 private:
  void Connect();
  void Disconnect();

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
  static void OnWebProcessTerminated(WebKitWebView* webView,
                                     WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnEnterFullscreen(WebKitWebView* webView, gpointer self);
  static gboolean OnLeaveFullscreen(WebKitWebView* webView, gpointer self);
  static gboolean OnKeyLeft(GtkWidget* widget, GdkEventKey* event, gpointer self);

  WebKitGtkEngine& engine_;
  BrowserImpl& browser_;
  // Goes with the view, so a handle kept past the window no longer resolves.
  GtkWindowHandle handle_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webView_ = nullptr;
  bool showWhenReady_ = false;
  // Addresses LoadString is showing: their navigation is the runtime's own.
  std::multiset<std::string> ownLoads_;
  bool ownLoadCommitted_ = false;
  bool loadFailed_ = false;
  uint64_t loadStartSequence_ = 0;
  pagebridge::Documents documents_;
};

}  // namespace quorel::runtime::webkitgtk
