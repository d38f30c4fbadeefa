#include "host/HostApp.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "content/ArchiveScheme.h"
#include "content/FolderSource.h"
#include "identity/GameIdentity.h"
#include "resources/ResourceIds.h"
#include "runtime/Thread.h"

namespace {

constexpr char kScheme[] = "client";
constexpr char kDomain[] = "myapp";
constexpr char kStartAddress[] = "client://myapp/index.html";
constexpr char kUrlSwitch[] = "url";
constexpr char kFullscreenSwitch[] = "fullscreen";
// For the game's developer: the game's files from this folder, not the archive.
constexpr char kGameFolderSwitch[] = "game-folder";
constexpr int kIconGroup = QUOREL_ICON_GROUP_ID;

// The folder the switch names, or null without the switch. A folder that
// cannot serve the game is still used (its requests answer 404, the page
// shows the load error) after a line that says why.
std::shared_ptr<const EntrySource> GameFolder(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine->HasSwitch(kGameFolderSwitch)) return nullptr;
  const std::string value = ToUtf8(commandLine->GetSwitchValue(kGameFolderSwitch));
  auto folder = std::make_shared<FolderSource>(
      std::filesystem::path(std::u8string(value.begin(), value.end())));
  const std::string problem = value.empty() ? "the switch names no game folder" : folder->Problem();
  if (!problem.empty()) {
    // Wide, so a folder's name beyond ASCII reads right.
    const std::wstring line =
        FromUtf8("WinQuorel OnContextInitialized error: " + problem + "\n").ToWString();
    OutputDebugStringW(line.c_str());
  }
  return folder;
}

}  // namespace

HostApp::HostApp()
    : messageRouter(CefMessageRouterRendererSide::Create(CefMessageRouterConfig())) {}

HostApp::~HostApp() = default;

int HostApp::AddRef() {
  return refCount.fetch_add(1) + 1;
}

int HostApp::Release() {
  const int count = refCount.fetch_sub(1) - 1;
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
  windowInfo.SetAsPopup(nullptr, std::string(quorel::identity::Game().windowTitle));
  windowInfo.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE;

  CefRefPtr<BrowserClient> client = new BrowserClient();

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  // Set before the registration, which hands it to the IO threads.
  entrySource = GameFolder(commandLine);
  CefRegisterSchemeHandlerFactory(kScheme, kDomain, this);

  CefBrowserSettings browserSettings;

  std::string url = ToUtf8(commandLine->GetSwitchValue(kUrlSwitch));
  if (url.empty()) url = kStartAddress;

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

  // From its maximised start, so leaving fullscreen gives the usual window.
  if (commandLine->HasSwitch(kFullscreenSwitch)) client->toggleFullscreen(browser);
}

CefRefPtr<CefResourceHandler> HostApp::Create(CefRefPtr<CefBrowser> /*browser*/,
                                              CefRefPtr<CefFrame> /*frame*/,
                                              const CefString& /*schemeName*/,
                                              CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  return entrySource ? ServeSchemeRequest(request, *entrySource) : ServeArchiveRequest(request);
}
