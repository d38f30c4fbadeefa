// The browser client and the handler interfaces it offers.
//
// Threads: the runtime calls every operation here on the UI thread.
// Operations with a body are the defaults a client gets when it does not
// override them.
#pragma once

#include <vector>

#include "runtime/Base.h"
#include "runtime/Browser.h"
#include "runtime/ProcessMessage.h"
#include "runtime/String.h"
#include "runtime/Types.h"

class CefContextMenuParams : public virtual CefBase {
 public:
  CefContextMenuParams(int x, int y, const CefString& linkUrl) : x_(x), y_(y), linkUrl_(linkUrl) {}
  int GetXCoord() const { return x_; }
  int GetYCoord() const { return y_; }
  CefString GetLinkUrl() const { return linkUrl_; }

 private:
  int x_;
  int y_;
  CefString linkUrl_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

// Command ids of the items of the runtime's own context menu. An engine runs
// back, forward and reload itself when no client handled the command.
enum cef_menu_id_t {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_OPEN_LINK_NEW_WINDOW = 150,
};

// The items of a context menu. An empty model shows no menu.
class CefMenuModel : public virtual CefBase {
 public:
  struct Item {
    int commandId;
    CefString label;
  };
  static CefRefPtr<CefMenuModel> Create();

  bool Clear() {
    items_.clear();
    return true;
  }
  int GetCount() const { return static_cast<int>(items_.size()); }
  bool AddItem(int commandId, const CefString& label);
  const std::vector<Item>& Items() const { return items_; }

 private:
  CefMenuModel() = default;
  std::vector<Item> items_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefMenuModel);
};

class CefContextMenuHandler : public virtual CefBase {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefContextMenuParams> /*params*/,
                                   CefRefPtr<CefMenuModel> /*model*/) {}
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefContextMenuParams> /*params*/, int /*commandId*/,
                                    int /*eventFlags*/) {
    return false;
  }
  virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/) {}
};

class CefDisplayHandler : public virtual CefBase {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*url*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
  virtual bool OnTooltip(CefRefPtr<CefBrowser> /*browser*/, CefString& /*text*/) { return false; }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*value*/) {}
  // Answer true to keep the message from the runtime's own console output.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*message*/,
                                const CefString& /*source*/, int /*line*/) {
    return false;
  }
};

class CefLifeSpanHandler : public virtual CefBase {
 public:
  // Answer true to stop the popup; the defaults let it open with this client.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             const CefString& /*targetUrl*/, const CefString& /*targetFrameName*/,
                             CefWindowInfo& /*windowInfo*/, CefRefPtr<CefClient>& /*client*/,
                             CefBrowserSettings& /*settings*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual bool RunModal(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  // Answer false to let the runtime close the window.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefLoadHandler : public virtual CefBase {
 public:
  using ErrorCode = cef_errorcode_t;
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/,
                                    bool /*canGoBack*/, bool /*canGoForward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                         int /*httpStatusCode*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           ErrorCode /*errorCode*/, const CefString& /*errorText*/,
                           const CefString& /*failedUrl*/) {}
};

// Interfaces this runtime offers but never calls into: a client answers null.
class CefDialogHandler : public virtual CefBase {};
class CefDownloadHandler : public virtual CefBase {};
class CefDragHandler : public virtual CefBase {};
class CefFocusHandler : public virtual CefBase {};
class CefGeolocationHandler : public virtual CefBase {};
class CefJSDialogHandler : public virtual CefBase {};
class CefKeyboardHandler : public virtual CefBase {};
class CefRenderHandler : public virtual CefBase {};

class CefRequestHandler : public virtual CefBase {
 public:
  using TerminationStatus = cef_termination_status_t;
  // The process that ran the browser's pages ended. Every document it held
  // is gone: their script contexts were released first (the render side
  // cancels their queries), and the window shows nothing until the client
  // loads something; the next load starts a new process.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                         TerminationStatus /*status*/) {}
};

class CefClient : public virtual CefBase {
 public:
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the render side. Answer true when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                        CefProcessId /*sourceProcess*/,
                                        CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};
