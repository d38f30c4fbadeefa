// The message router: queries from a page to the browser side and their answers.
//
// The page calls window.cefQuery({request, persistent, onSuccess, onFailure})
// and gets a query id back; window.cefQueryCancel(id) cancels it. The render
// side sends each query to the browser side as a process message; the browser
// side offers it to its handlers in order until one answers true, and sends
// each answer back the same way, to the page's onSuccess(response) or
// onFailure(code, message).
//
// Every query gets exactly one answer (a persistent query gets any number of
// successes and at most one failure, which ends it): a query that no handler
// takes fails with -1 "The query has been canceled"; the queries still
// pending when their browser closes are cancelled (the handler hears
// OnQueryCanceled; nothing reaches the page). A render side that goes away
// (OnRenderProcessTerminated) does not cancel anything.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "runtime/Base.h"
#include "runtime/Browser.h"
#include "runtime/ProcessMessage.h"
#include "runtime/String.h"
#include "runtime/Types.h"
#include "runtime/V8.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterBrowserSide : public virtual CefBase {
 public:
  class Callback : public virtual CefBase {
   public:
    // The first answer of a one-shot query ends it; later calls do nothing.
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int errorCode, const CefString& errorMessage) = 0;
  };

  class Handler {
   public:
    // Answer true to take the query; the callback may answer now or later.
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
                         const CefString& request, bool persistent,
                         CefRefPtr<Callback> callback) = 0;
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 int64_t /*queryId*/) {}
    virtual ~Handler() = default;
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  // The router does not own its handlers. With first, the handler is asked
  // before the others. False when it is registered already.
  virtual bool AddHandler(Handler* handler, bool first) = 0;
  virtual bool RemoveHandler(Handler* handler) = 0;
  // Cancels the pending queries of a browser (all browsers when null) taken
  // by a handler (any handler when null).
  virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // True when the message was one of the router's own.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

class CefMessageRouterRendererSide : public virtual CefBase {
 public:
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

  // Queries still waiting for an answer, in one browser (all when null).
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
  // Installs the query and cancel functions on the context's global object.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) = 0;
  // Forgets the context's queries and cancels them on the browser side.
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) = 0;
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};
