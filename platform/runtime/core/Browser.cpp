/*
 * Creates, runs and closes browsers, and ties their frames to the engine's view. CreateBrowser
 * joins a BrowserImpl to a view, puts it in the runtime's browser list and tells the handlers.
 * CloseBrowser asks the client and posts FinishClose, which undoes all of that in a fixed order.
 * In between, frames pass their loads to the view, and process messages go through the engine's
 * queue to the handler on the other side. The state shared by these steps is view_, closing_ and
 * closed_, used on the UI thread.
 */
#include <algorithm>
#include <utility>

#ifndef _WIN32
#include <quorel/win32_window.h>
#endif

#include "core/RuntimeState.h"
#include "runtime/Client.h"
#include "runtime/Thread.h"

void CefWindowInfo::SetAsPopup(HWND parent, const CefString& windowName) {
  style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
  parent_window = parent;
  x = CW_USEDEFAULT;
  y = CW_USEDEFAULT;
  width = CW_USEDEFAULT;
  height = CW_USEDEFAULT;
  window_name = windowName;
}

CefRefPtr<CefMenuModel> CefMenuModel::Create() {
  return new CefMenuModel();
}

bool CefMenuModel::AddItem(int commandId, const CefString& label) {
  items_.push_back({commandId, label});
  return true;
}

CefFrame::CefFrame(quorel::runtime::BrowserImpl* browser, CefRefPtr<CefFrame> parent,
                   int64_t identifier, const CefString& name)
    : browser_(browser), parent_(std::move(parent)), identifier_(identifier), name_(name) {}

bool CefFrame::IsValid() const {
  return browser_ && !browser_->IsClosed();
}

CefRefPtr<CefBrowser> CefFrame::GetBrowser() const {
  return browser_;
}

void CefFrame::LoadURL(const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  // There is no view before SetView and none after FinishClose, so a load asked for at those times
  // is dropped without an error.
  if (!IsValid() || !browser_->View()) return;
  browser_->View()->LoadUrl(const_cast<CefFrame*>(this), url.ToString());
}

void CefFrame::LoadString(const CefString& stringVal, const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsValid() || !browser_->View()) return;
  browser_->View()->LoadString(const_cast<CefFrame*>(this), stringVal.ToString(), url.ToString());
}

namespace quorel::runtime {

BrowserImpl::BrowserImpl(int identifier, CefRefPtr<CefClient> client, bool isPopup)
    : identifier_(identifier), client_(std::move(client)), isPopup_(isPopup) {
  // The main frame is the one frame made without a parent. AddFrame puts a frame that names no
  // parent under it, and RemoveFrame refuses to remove it.
  mainFrame_ = new CefFrame(this, nullptr, nextFrameId_++, CefString());
  frames_[mainFrame_->GetIdentifier()] = mainFrame_;
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  // Browsers are compared by identifier, not by pointer; null is never the same.
  return that && that->GetIdentifier() == identifier_;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  const auto it = frames_.find(identifier);
  return it == frames_.end() ? nullptr : it->second;
}

std::vector<int64_t> BrowserImpl::GetFrameIdentifiers() {
  std::vector<int64_t> ids;
  for (const auto& [id, frame] : frames_) ids.push_back(id);
  return ids;
}

CefRefPtr<CefFrame> BrowserImpl::AddFrame(CefRefPtr<CefFrame> parent, const std::string& name) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefFrame> frame =
      new CefFrame(this, parent ? parent : mainFrame_, nextFrameId_++, CefString(name));
  frames_[frame->GetIdentifier()] = frame;
  return frame;
}

void BrowserImpl::RemoveFrame(int64_t identifier) {
  CEF_REQUIRE_UI_THREAD();
  const auto it = frames_.find(identifier);
  if (it == frames_.end() || it->second == mainFrame_) return;
  CefRefPtr<CefFrame> frame = it->second;
  // The context is released while the frame is still in the map, so a handler told of it can still
  // look the frame up by its identifier.
  EngineContextReleased(*this, frame);
  frame->Detach();
  frames_.erase(it);
}

bool BrowserImpl::SendProcessMessage(CefProcessId targetProcess,
                                     CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  Engine* engine = CurrentEngine();
  if (closed_ || !message || !engine) return false;
  // The message is copied at the send, so that the sender's later changes do
  // not reach the receiver; a sender that handed over its only reference to
  // the message and its list can change nothing, and the message (a reply's
  // whole value) goes as it is.
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  // The message's one reference is this parameter; the list's two are the message's own and the
  // local variable above. A sender that kept the message makes the first count 2, one that kept
  // the list makes the second 3, and either leads to a copy.
  const bool handedOver = message->GetRefCt() == 1 && arguments->GetRefCt() == 2;
  arguments = nullptr;
  CefRefPtr<CefProcessMessage> copy = handedOver ? std::move(message) : message->Copy();
  CefRefPtr<BrowserImpl> self(this);
  // Delivery comes later even though both ends live in this process. The captured reference keeps
  // the browser alive until then, and true from this method means queued, not received.
  engine->PostDelivery([self, targetProcess, copy] {
    // The browser may have closed between the send and the delivery; the message is then dropped.
    if (self->closed_) return;
    if (targetProcess == PID_BROWSER) {
      if (self->client_) self->client_->OnProcessMessageReceived(self.get(), PID_RENDERER, copy);
    } else if (CefRefPtr<CefRenderProcessHandler> render = RenderHandler()) {
      render->OnProcessMessageReceived(self.get(), PID_BROWSER, copy);
    }
  });
  return true;
}

void BrowserImpl::Reload() {
  CEF_REQUIRE_UI_THREAD();
  if (!closed_ && view_) view_->Reload();
}

void BrowserImpl::CloseBrowser(bool forceClose) {
  CEF_REQUIRE_UI_THREAD();
  if (closed_ || closing_) return;
  if (!forceClose && client_) {
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = client_->GetLifeSpanHandler()) {
      // True from DoClose keeps the browser open. closing_ is still false at this point, so a
      // later CloseBrowser asks the client again; a forced close never asks.
      if (lifeSpan->DoClose(this)) return;
    }
  }
  // From here on further calls return early, so FinishClose is posted once.
  closing_ = true;
  // The window goes from the loop, never from inside the engine's own callback.
  CefRefPtr<BrowserImpl> self(this);
  if (Engine* engine = CurrentEngine()) {
    engine->Post([self] { self->FinishClose(); });
  } else {
    FinishClose();
  }
}

void BrowserImpl::ExitFullscreen(bool /*willCauseResize*/) {
  CEF_REQUIRE_UI_THREAD();
  if (view_ && !closed_) view_->ExitFullscreen();
}

CefWindowHandle BrowserImpl::GetWindowHandle() {
  CEF_REQUIRE_UI_THREAD();
  return view_ ? view_->WindowHandle() : nullptr;
}

void BrowserImpl::FinishClose() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return;
  // Erasing the browser from the list and clearing its frames may drop the last other references;
  // this one keeps the object alive to the end of the method.
  CefRefPtr<BrowserImpl> self(this);
  // Contexts go first, while closed_ is false and the view and client are still there for the
  // handlers that hear of it.
  for (const auto& [id, frame] : frames_) EngineContextReleased(*this, frame);
  // Set before the view is destroyed, so that calls made during the destruction already find the
  // browser closed.
  closed_ = true;
  if (view_) view_->Destroy();
  view_.reset();
  auto& browsers = State().browsers;
  browsers.erase(std::remove(browsers.begin(), browsers.end(), self), browsers.end());
  if (client_) {
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = client_->GetLifeSpanHandler()) {
      lifeSpan->OnBeforeClose(this);
    }
  }
  if (CefRefPtr<CefRenderProcessHandler> render = RenderHandler()) render->OnBrowserDestroyed(this);
  // Frames are detached only after both handlers have heard of the end, so they can still reach
  // the frames in those calls.
  for (const auto& [id, frame] : frames_) frame->Detach();
  frames_.clear();
  // The client holds this browser until OnBeforeClose; this browser lets go of
  // the client now so neither keeps the other alive.
  client_ = nullptr;
}

CefRefPtr<BrowserImpl> CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                     bool isPopup) {
  auto& state = State();
  if (!state.engine) return nullptr;
  // The identifier is used up even when the engine then makes no view; a failed creation leaves a
  // gap in the numbers.
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(state.nextBrowserId++, client, isPopup);
  std::unique_ptr<BrowserView> view = state.engine->CreateView(*browser, windowInfo);
  if (!view) return nullptr;
  browser->SetView(std::move(view));
#ifndef _WIN32
  // Windows draws a new window's class icon itself; the stand-in is told.
  quorel::win32::ShowClassIcon(browser->GetWindowHandle());
#endif
  state.windowShown = true;
  // The browser is listed before any handler hears of it, so a handler that searches the list
  // finds it. The render process handler is told first, then the client.
  state.browsers.push_back(browser);
  if (CefRefPtr<CefRenderProcessHandler> render = RenderHandler())
    render->OnBrowserCreated(browser.get());
  if (client) {
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = client->GetLifeSpanHandler()) {
      lifeSpan->OnAfterCreated(browser.get());
    }
  }
  return browser;
}

}  // namespace quorel::runtime

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client,
                                                        const CefString& url,
                                                        const CefBrowserSettings& /*settings*/,
                                                        CefRefPtr<CefRequestContext> /*context*/) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<quorel::runtime::BrowserImpl> browser =
      quorel::runtime::CreateBrowser(windowInfo, client, false);
  if (!browser) return nullptr;
  // The first load starts after OnBrowserCreated and OnAfterCreated have returned, so whatever the
  // handlers set up there is in place for it.
  browser->GetMainFrame()->LoadURL(url);
  return browser.get();
}
