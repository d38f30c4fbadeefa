// The application object every process hands to the runtime: it opens the
// game in the browser process, guards navigation and carries the query
// functions on the render side, and serves the embedded archive (or the game
// folder a developer names with the switch "game-folder").
#pragma once

#include <atomic>
#include <memory>

#include "content/EntrySource.h"
#include "runtime/Runtime.h"

class HostApp : public CefApp,
                public CefBrowserProcessHandler,
                public CefRenderProcessHandler,
                public CefSchemeHandlerFactory {
 public:
  HostApp();
  ~HostApp() override;

  // CefBase methods (any thread):
  int AddRef() override;
  int Release() override;
  int GetRefCt() override;

  // CefApp methods:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

  // CefBrowserProcessHandler methods (UI thread):
  void OnContextInitialized() override;

  // CefRenderProcessHandler methods (render side, UI thread):
  bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, NavigationType navigationType,
                          bool isRedirect) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefSchemeHandlerFactory methods (IO thread):
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& schemeName,
                                       CefRefPtr<CefRequest> request) override;

 private:
  CefRefPtr<CefMessageRouterRendererSide> messageRouter;
  // The game folder's source, or null for the archive. Written on the UI
  // thread before the scheme is registered, only read afterwards (IO threads).
  std::shared_ptr<const EntrySource> entrySource;
  std::atomic<int> refCount{0};
};
