/*
 * Opens the game's browser window and connects the runtime to its handlers. One object is
 * application, browser-process handler, render-process handler and scheme factory, so the getters
 * return this and references through any of these roles share one atomic count. Once the runtime's
 * context is ready, the scheme is registered and then the browser is created; requests for the
 * scheme come back through Create on the IO thread.
 */
#include "host/HostApp.h"

#include <windows.h>

#include <cstdio>

#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "content/ArchiveScheme.h"
#include "resources/ResourceIds.h"
#include "runtime/Thread.h"

namespace {

constexpr char kWindowTitle[] = QUOREL_WINDOW_TITLE;
constexpr char kScheme[] = "client";
constexpr char kDomain[] = "myapp";
constexpr char kStartAddress[] = "client://myapp/index.html";
constexpr char kUrlSwitch[] = "url";
constexpr int kIconGroup = QUOREL_ICON_GROUP_ID;

}  // namespace

HostApp::HostApp()
    : messageRouter(CefMessageRouterRendererSide::Create(CefMessageRouterConfig())) {}

HostApp::~HostApp() = default;

int HostApp::AddRef() {
  return refCount.fetch_add(1) + 1;
}

int HostApp::Release() {
  const int count = refCount.fetch_sub(1) - 1;
  // fetch_sub answers the value before the subtraction, so only the call that takes the count from
  // 1 to 0 deletes the object.
  if (count == 0) delete this;
  return count;
}

int HostApp::GetRefCt() {
  return refCount.load();
}

CefRefPtr<CefBrowserProcessHandler> HostApp::GetBrowserProcessHandler() {
  return this;
}

CefRefPtr<CefRenderProcessHandler> HostApp::GetRenderProcessHandler() {
  return this;
}

void HostApp::OnContextInitialized() {
  CEF_REQUIRE_UI_THREAD();
  CefWindowInfo windowInfo;
  // The top-level default (no extended style, placed by the system), then
  // maximised and without the clipping styles that default adds.
  windowInfo.SetAsPopup(nullptr, kWindowTitle);
  windowInfo.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE;

  CefRefPtr<BrowserClient> client = new BrowserClient();

  CefRegisterSchemeHandlerFactory(kScheme, kDomain, this);

  CefBrowserSettings browserSettings;

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  std::string url = ToUtf8(commandLine->GetSwitchValue(kUrlSwitch));
  // A missing switch and one without a value both read as empty, and both lead to the start page.
  if (url.empty()) url = kStartAddress;

  // The synchronous form answers the browser itself, whose window handle the icon step below
  // needs.
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
      windowInfo, client.get(), FromUtf8(url), browserSettings, nullptr);
  if (!browser) {
    // Without a window nothing would ever end the loop.
    OutputDebugStringA(
        "WinQuorel OnContextInitialized error: the game window could not be created\n");
    CefQuitMessageLoop();
    return;
  }

  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup));
  // SetClassLongW(GCL_HICON) on 32-bit Windows; a 64-bit handle needs the pointer-sized slot.
  SetClassLongPtrW(browser->GetHost()->GetWindowHandle(), GCLP_HICON,
                   reinterpret_cast<LONG_PTR>(icon));
}

CefRefPtr<CefResourceHandler> HostApp::Create(CefRefPtr<CefBrowser> /*browser*/,
                                              CefRefPtr<CefFrame> /*frame*/,
                                              const CefString& /*schemeName*/,
                                              CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  return ServeArchiveRequest(request);
}
