/*
 * Passes what the engine reports about its pages to the client's handlers and the render process
 * handler, and brings back their answers where the engine needs one. Handlers are looked up anew
 * for each event and nothing is kept here between events; lasting state, such as a frame's context
 * or the committed mark, is set on the browser and its frames. Without a handler an event is
 * dropped or a default applies. Everything runs on the UI thread.
 */
#include <cstdio>
#include <string>

#include "core/RuntimeState.h"
#include "runtime/Thread.h"

namespace quorel::runtime {
namespace {

// A browser lets go of its client at the end of its close, so events that come later find no
// handler and end quietly.
CefRefPtr<CefLoadHandler> LoadHandler(BrowserImpl& browser) {
  CefRefPtr<CefClient> client = browser.GetClient();
  return client ? client->GetLoadHandler() : nullptr;
}

CefRefPtr<CefDisplayHandler> DisplayHandler(BrowserImpl& browser) {
  CefRefPtr<CefClient> client = browser.GetClient();
  return client ? client->GetDisplayHandler() : nullptr;
}

// One console line: the page's message, on one line, with where it came from.
void PrintConsoleLine(const std::string& message, const std::string& source, int line) {
  std::string text = "console: ";
  // Each line break becomes a space, so "\r\n" gives two. The line is built whole and written with
  // one call, which keeps its parts together.
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  if (!source.empty()) text += " (" + source + ":" + std::to_string(line) + ")";
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool EngineBeforeNavigation(BrowserImpl& browser, CefRefPtr<CefFrame> frame, const std::string& url,
                            cef_navigation_type_t type, bool isRedirect, bool userGesture) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefRenderProcessHandler> render = RenderHandler();
  // Without a render process handler, or once the browser is closed, nothing objects and the
  // navigation is not canceled.
  if (!render || browser.IsClosed()) return false;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetUserGesture(userGesture);
  const bool cancel = render->OnBeforeNavigation(&browser, frame, request, type, isRedirect);
  const bool mainFrame = frame && frame->GetIdentifier() == browser.GetMainFrame()->GetIdentifier();
  // A popup whose first page was refused would stay open as an empty window, so it is asked to
  // close. The close is only posted, so the browser is still usable when this returns to the
  // engine.
  if (cancel && mainFrame && browser.IsPopup() && !browser.HasCommitted()) {
    browser.CloseBrowser(false);
  }
  return cancel;
}

CefRefPtr<CefV8Context> EngineContextCreated(BrowserImpl& browser, CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_UI_THREAD();
  if (browser.IsClosed() || !frame) return nullptr;
  // A context left from the frame's previous page is released first, so the handler hears of its
  // end before it hears of the new one.
  EngineContextReleased(browser, frame);
  CefRefPtr<CefV8Context> context = CefV8Context::Create(&browser, frame);
  // Stored before the handler is told, so the handler can already get the context from the frame.
  frame->SetV8Context(context);
  if (CefRefPtr<CefRenderProcessHandler> render = RenderHandler()) {
    render->OnContextCreated(&browser, frame, context);
  }
  return context;
}

void EngineContextReleased(BrowserImpl& browser, CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_UI_THREAD();
  if (!frame) return;
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  if (!context) return;
  // Cleared before the handler runs, so a nested or repeated release finds nothing and each
  // context is reported once. Frame removal, browser close and a new context all come through here
  // and may overlap.
  frame->SetV8Context(nullptr);
  if (CefRefPtr<CefRenderProcessHandler> render = RenderHandler()) {
    render->OnContextReleased(&browser, frame, context);
  }
  // Comes last, so the handler still receives the context before it is invalidated.
  context->Invalidate();
}

void EngineLoadStart(BrowserImpl& browser, CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_UI_THREAD();
  // Once the main frame has begun to load, a refused navigation no longer closes a popup.
  if (frame && frame->GetIdentifier() == browser.GetMainFrame()->GetIdentifier()) {
    browser.SetCommitted();
  }
  if (CefRefPtr<CefLoadHandler> handler = LoadHandler(browser)) {
    handler->OnLoadingStateChange(&browser, true, false, false);
    handler->OnLoadStart(&browser, frame);
  }
}

void EngineLoadEnd(BrowserImpl& browser, CefRefPtr<CefFrame> frame, int httpStatus) {
  CEF_REQUIRE_UI_THREAD();
  if (CefRefPtr<CefLoadHandler> handler = LoadHandler(browser)) {
    // The mirror of the start: there the loading state changes before OnLoadStart, here it changes
    // after OnLoadEnd.
    handler->OnLoadEnd(&browser, frame, httpStatus);
    handler->OnLoadingStateChange(&browser, false, false, false);
  }
}

void EngineLoadError(BrowserImpl& browser, CefRefPtr<CefFrame> frame, cef_errorcode_t code,
                     const std::string& text, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  // Reports the error alone; the loading state changes only through EngineLoadEnd.
  if (CefRefPtr<CefLoadHandler> handler = LoadHandler(browser)) {
    handler->OnLoadError(&browser, frame, code, text, url);
  }
}

void EngineTitleChange(BrowserImpl& browser, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  if (CefRefPtr<CefDisplayHandler> handler = DisplayHandler(browser)) {
    handler->OnTitleChange(&browser, title);
  }
}

void EngineAddressChange(BrowserImpl& browser, CefRefPtr<CefFrame> frame, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  // The frame's address is updated even without a display handler, and before one is told, so both
  // sources agree.
  if (frame) frame->SetURL(url);
  if (CefRefPtr<CefDisplayHandler> handler = DisplayHandler(browser)) {
    handler->OnAddressChange(&browser, frame, url);
  }
}

void EngineConsoleMessage(BrowserImpl& browser, const std::string& message,
                          const std::string& source, int line) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefDisplayHandler> handler = DisplayHandler(browser);
  // True from the handler means it dealt with the message, and nothing goes to standard error.
  if (handler && handler->OnConsoleMessage(&browser, message, source, line)) return;
  PrintConsoleLine(message, source, line);
}

CefRefPtr<CefMenuModel> EngineContextMenu(BrowserImpl& browser, CefRefPtr<CefFrame> frame, int x,
                                          int y, const std::string& linkUrl) {
  CEF_REQUIRE_UI_THREAD();
  // The runtime's own menu, which a client may change or empty.
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  // The link entry comes first, and only when the click was on a link.
  if (!linkUrl.empty()) model->AddItem(MENU_ID_OPEN_LINK_NEW_WINDOW, "Open Link in New Window");
  model->AddItem(MENU_ID_BACK, "Back");
  model->AddItem(MENU_ID_FORWARD, "Forward");
  model->AddItem(MENU_ID_RELOAD, "Reload");
  CefRefPtr<CefClient> client = browser.GetClient();
  if (CefRefPtr<CefContextMenuHandler> handler =
          client ? client->GetContextMenuHandler() : nullptr) {
    CefRefPtr<CefContextMenuParams> params = new CefContextMenuParams(x, y, linkUrl);
    // The handler works on this same model, so its changes are in what the engine gets back.
    handler->OnBeforeContextMenu(&browser, frame, params, model);
  }
  return model;
}

CefRefPtr<BrowserImpl> EnginePopup(BrowserImpl& opener, CefRefPtr<CefFrame> frame,
                                   const std::string& url, const std::string& frameName) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefClient> client = opener.GetClient();
  CefWindowInfo windowInfo;
  windowInfo.SetAsPopup(nullptr, CefString());
  CefBrowserSettings settings;
  if (client) {
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = client->GetLifeSpanHandler()) {
      // True refuses the popup before any window is made. Otherwise it starts with the opener's
      // client.
      if (lifeSpan->OnBeforePopup(&opener, frame, url, frameName, windowInfo, client, settings)) {
        return nullptr;
      }
    }
  }
  // No address is loaded here, unlike in CreateBrowserSync; the popup's first navigation is left
  // to the engine.
  return CreateBrowser(windowInfo, client, true);
}

void EngineRenderProcessTerminated(BrowserImpl& browser, cef_termination_status_t status) {
  CEF_REQUIRE_UI_THREAD();
  if (browser.IsClosed()) return;
  CefRefPtr<CefClient> client = browser.GetClient();
  if (CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr) {
    handler->OnRenderProcessTerminated(&browser, status);
  }
}

void EngineRequestClose(BrowserImpl& browser) {
  CEF_REQUIRE_UI_THREAD();
  // Not forced, so the client's DoClose can still keep the window open.
  browser.CloseBrowser(false);
}

}  // namespace quorel::runtime
