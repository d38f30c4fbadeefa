// The application object and the runtime's entry points.
//
// Process model. The runtime runs everything in one process. The browser
// side (clients, the browser-side message router) and the render side (the
// render process handler, script contexts, the render-side router) both live
// on the UI thread, but they only talk through CefProcessMessage, which is
// copied at the send and delivered later through the message loop, exactly as
// if it crossed a process boundary. The engines (a WebKitGTK one with real
// windows and a headless one for tests and scripted runs) sit behind this
// interface; which one runs is decided in CefInitialize.
//
// CefExecuteProcess answers -1 in the main process. A process started with
// the runtime's "--type=" switch is a runtime sub-process: this runtime has
// no work for one and answers its exit code, 0, at once.
//
// Threads: the UI thread is the main thread while CefRunMessageLoop runs;
// scheme handler factories run on the IO thread; everything else on the UI
// thread. Each entry below asserts the thread it must be called on.
#pragma once

#include <windows.h>

#include "runtime/Base.h"
#include "runtime/Browser.h"
#include "runtime/Client.h"
#include "runtime/CommandLine.h"
#include "runtime/ProcessMessage.h"
#include "runtime/Resource.h"
#include "runtime/String.h"
#include "runtime/Types.h"
#include "runtime/V8.h"
#include "runtime/Values.h"

class CefMainArgs {
 public:
  CefMainArgs() = default;
  explicit CefMainArgs(HINSTANCE moduleInstance) : instance(moduleInstance) {}
  HINSTANCE instance = nullptr;
};

struct cef_string_t {
  char16_t* str = nullptr;
  size_t length = 0;
  void (*dtor)(char16_t* str) = nullptr;
};

struct cef_settings_t {
  size_t size;
  int no_sandbox;
  cef_string_t browser_subprocess_path;
  int multi_threaded_message_loop;
  int single_process;
  cef_string_t cache_path;
  cef_string_t user_agent;
  cef_string_t locale;
  cef_string_t log_file;
  int remote_debugging_port;
};

// Zero-initialised settings.
class CefSettings : public cef_settings_t {
 public:
  CefSettings() : cef_settings_t{} {}
};

class CefSchemeRegistrar {
 public:
  virtual ~CefSchemeRegistrar() = default;
  virtual bool AddCustomScheme(const CefString& schemeName, bool isStandard, bool isLocal,
                               bool isDisplayIsolated) = 0;
};

class CefResourceBundleHandler : public virtual CefBase {};
class CefDOMNode : public virtual CefBase {};
class CefV8Exception : public virtual CefBase {};
class CefV8StackTrace : public virtual CefBase {};

class CefBrowserProcessHandler : public virtual CefBase {
 public:
  // UI thread, once the runtime's context is ready.
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*commandLine*/) {}
  virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
};

// The render side's hooks. UI thread (the render side's main thread).
class CefRenderProcessHandler : public virtual CefBase {
 public:
  using NavigationType = cef_navigation_type_t;

  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // Every navigation of every frame, before it happens. True cancels it.
  virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefRequest> /*request*/, NavigationType /*type*/,
                                  bool /*isRedirect*/) {
    return false;
  }
  virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefV8Context> /*context*/) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 CefRefPtr<CefV8Context> /*context*/) {}
  virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/,
                                   CefRefPtr<CefV8Exception> /*exception*/,
                                   CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefDOMNode> /*node*/) {
  }
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                        CefProcessId /*sourceProcess*/,
                                        CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};

class CefApp : public virtual CefBase {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                             CefRefPtr<CefCommandLine> /*commandLine*/) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Main thread. -1 in the main process; the exit code in a runtime sub-process.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windowsSandboxInfo);
// Main thread. Chooses the engine: the headless one when the switch
// "--headless" or "--headless-script=FILE" is given or no windowed engine was
// built, else the windowed one. False when the engine could not start (no
// display, say); the message loop then returns at once.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windowsSandboxInfo);
// Main thread; returns after CefQuitMessageLoop.
void CefRunMessageLoop();
// UI thread.
void CefQuitMessageLoop();
// Main thread, after the loop has returned.
void CefShutdown();
