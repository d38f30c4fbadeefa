// HostApp on the render side: the query functions in every script context,
// and the guard that keeps navigation inside the game.
#include <windows.h>

#include "common/CefStrings.h"
#include "common/StartsWith.h"
#include "host/HostApp.h"
#include "runtime/Thread.h"

namespace {

constexpr char kGameOrigin[] = "client://myapp";
constexpr char kOpenUrlMessage[] = "openUrl";
constexpr size_t kAddressArgument = 0;
constexpr size_t kUserGestureArgument = 1;

}  // namespace

bool HostApp::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                 CefRefPtr<CefRequest> request, NavigationType /*navigationType*/,
                                 bool /*isRedirect*/) {
  CEF_REQUIRE_UI_THREAD();
  const std::string url = ToUtf8(request->GetURL());
  if (StartsWith(url, kGameOrigin)) return false;

  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kOpenUrlMessage);
  message->GetArgumentList()->SetString(kAddressArgument, FromUtf8(url));
  // The browser side lets a page open outside addresses on its own only so
  // often; what the user asked for always goes.
  message->GetArgumentList()->SetBool(kUserGestureArgument, request->IsUserGesture());
  browser->SendProcessMessage(PID_BROWSER, message);
  return true;
}

void HostApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_UI_THREAD();
  messageRouter->OnContextCreated(browser, frame, context);
}

void HostApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_UI_THREAD();
  messageRouter->OnContextReleased(browser, frame, context);
}

bool HostApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                       CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  return messageRouter->OnProcessMessageReceived(browser, sourceProcess, message);
}
