// The browser side of the message router: takes the render side's queries,
// offers them to the handlers and sends their answers back.
//
// The router's state lives in a shared core. Callbacks hold it weakly, so a
// handler that keeps a callback does not keep the router alive: once the
// router's owner releases it, the core goes and the callback does nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/MessageRouterProtocol.h"
#include "runtime/MessageRouter.h"

namespace quorel::runtime::router {
namespace {

using Handler = CefMessageRouterBrowserSide::Handler;

struct PendingQuery {
  CefRefPtr<CefBrowser> browser;
  int browserId = 0;
  CefRefPtr<CefFrame> frame;
  int64_t contextId = 0;
  int requestId = 0;
  bool persistent = false;
  // The handler that was last offered the query; null while none was.
  Handler* handler = nullptr;
};

using PendingMap = std::map<int64_t, PendingQuery>;

struct BrowserCore {
  MessageNames names;
  std::vector<Handler*> handlers;
  int64_t nextQueryId = 1;
  PendingMap pending;
  // The node of the last query that ended (AddKeepingNode).
  PendingMap::node_type spare;

  void Add(int64_t queryId, const PendingQuery& query) {
    AddKeepingNode(pending, spare, queryId, query);
  }
  void Remove(PendingMap::iterator it) { RemoveKeepingNode(pending, spare, it); }

  bool IsRegistered(const Handler* handler) const {
    return std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
  }

  void SendSuccess(const PendingQuery& query, const CefString& response) const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(names.query);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    SetId(*args, kContextId, query.contextId);
    args->SetInt(kReplyRequestId, query.requestId);
    args->SetBool(kReplySuccess, true);
    args->SetString(kReplyResponse, response);
    args = nullptr;  // the message is handed over whole, so it is not copied again
    query.browser->SendProcessMessage(PID_RENDERER, std::move(message));
  }

  void SendFailure(const PendingQuery& query, int code, const CefString& text) const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(names.query);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    SetId(*args, kContextId, query.contextId);
    args->SetInt(kReplyRequestId, query.requestId);
    args->SetBool(kReplySuccess, false);
    args->SetInt(kReplyCode, code);
    args->SetString(kReplyMessage, text);
    query.browser->SendProcessMessage(PID_RENDERER, message);
  }

  // Removes the matching queries first, then tells their handlers, so a
  // handler that calls back into the router sees a consistent state.
  void Cancel(CefBrowser* browser, const Handler* handler, bool notifyPage) {
    const int browserId = browser ? browser->GetIdentifier() : 0;
    std::vector<std::pair<int64_t, PendingQuery>> cancelled;
    for (auto it = pending.begin(); it != pending.end();) {
      const bool match = (!browser || it->second.browserId == browserId) &&
                         (!handler || it->second.handler == handler);
      if (match) {
        cancelled.emplace_back(it->first, std::move(it->second));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [queryId, query] : cancelled) {
      if (query.handler) query.handler->OnQueryCanceled(query.browser, query.frame, queryId);
      if (notifyPage) SendFailure(query, kCanceledCode, kCanceledMessage);
    }
  }
};

class QueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  QueryCallback(std::weak_ptr<BrowserCore> core, int64_t queryId)
      : core_(std::move(core)), queryId_(queryId) {}

  void Success(const CefString& response) override {
    QUOREL_DCHECK_UI();
    const std::shared_ptr<BrowserCore> core = core_.lock();
    if (!core) return;
    const auto it = core->pending.find(queryId_);
    if (it == core->pending.end()) return;
    const PendingQuery query = it->second;
    if (!query.persistent) core->Remove(it);
    core->SendSuccess(query, response);
  }

  void Failure(int errorCode, const CefString& errorMessage) override {
    QUOREL_DCHECK_UI();
    const std::shared_ptr<BrowserCore> core = core_.lock();
    if (!core) return;
    const auto it = core->pending.find(queryId_);
    if (it == core->pending.end()) return;
    const PendingQuery query = it->second;
    core->Remove(it);
    core->SendFailure(query, errorCode, errorMessage);
  }

 private:
  std::weak_ptr<BrowserCore> core_;
  int64_t queryId_;

  QUOREL_IMPLEMENT_REFCOUNTING(QueryCallback);
};

class BrowserSideRouter : public CefMessageRouterBrowserSide {
 public:
  explicit BrowserSideRouter(const CefMessageRouterConfig& config)
      : core_(std::make_shared<BrowserCore>()) {
    core_->names = NamesFor(config);
  }

  bool AddHandler(Handler* handler, bool first) override {
    QUOREL_DCHECK_UI();
    if (!handler || core_->IsRegistered(handler)) return false;
    if (first) {
      core_->handlers.insert(core_->handlers.begin(), handler);
    } else {
      core_->handlers.push_back(handler);
    }
    return true;
  }

  bool RemoveHandler(Handler* handler) override {
    QUOREL_DCHECK_UI();
    const auto it = std::find(core_->handlers.begin(), core_->handlers.end(), handler);
    if (!handler || it == core_->handlers.end()) return false;
    core_->handlers.erase(it);
    // The page still waits for these queries, so it hears that they ended.
    const std::shared_ptr<BrowserCore> core = core_;
    core->Cancel(nullptr, handler, true);
    return true;
  }

  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    QUOREL_DCHECK_UI();
    const std::shared_ptr<BrowserCore> core = core_;
    core->Cancel(browser.get(), handler, true);
  }

  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    QUOREL_DCHECK_UI();
    const int browserId = browser ? browser->GetIdentifier() : 0;
    return static_cast<int>(
        std::count_if(core_->pending.begin(), core_->pending.end(), [&](const auto& entry) {
          return (!browser || entry.second.browserId == browserId) &&
                 (!handler || entry.second.handler == handler);
        }));
  }

  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    QUOREL_DCHECK_UI();
    if (!browser) return;
    // The page is going away with its browser: only the handlers hear of it.
    const std::shared_ptr<BrowserCore> core = core_;
    core->Cancel(browser.get(), nullptr, false);
  }

  // A render side that goes away, or a navigation, leaves the queries pending:
  // only a closing browser (or an explicit cancel) ends them.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/) override { QUOREL_DCHECK_UI(); }
  void OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) override {
    QUOREL_DCHECK_UI();
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId /*sourceProcess*/,
                                CefRefPtr<CefProcessMessage> message) override {
    QUOREL_DCHECK_UI();
    if (!message) return false;
    const CefString& name = message->GetName();
    if (name == core_->names.query) {
      if (browser) OnQueryMessage(browser, *message->GetArgumentList());
      return true;
    }
    if (name == core_->names.cancel) {
      if (browser) OnCancelMessage(browser, *message->GetArgumentList());
      return true;
    }
    return false;
  }

 private:
  void OnQueryMessage(CefRefPtr<CefBrowser> browser, const CefListValue& args) {
    PendingQuery query;
    int64_t frameId = 0;
    if (args.GetSize() < kQuerySize || !GetId(args, kContextId, query.contextId) ||
        !GetId(args, kQueryFrameId, frameId) || args.GetType(kQueryRequestId) != VTYPE_INT ||
        args.GetType(kQueryRequest) != VTYPE_STRING ||
        args.GetType(kQueryPersistent) != VTYPE_BOOL) {
      return;
    }
    query.browser = browser;
    query.browserId = browser->GetIdentifier();
    query.frame = browser->GetFrame(frameId);
    if (!query.frame) query.frame = browser->GetMainFrame();
    query.requestId = args.GetInt(kQueryRequestId);
    query.persistent = args.GetBool(kQueryPersistent);
    const CefString& request = args.GetString(kQueryRequest);

    // Handlers may add, remove or close things while they run; the core and
    // the handler list are re-read after each call. The list is read from a
    // copy, kept on the stack for the few handlers a program has.
    const std::shared_ptr<BrowserCore> core = core_;
    const int64_t queryId = core->nextQueryId++;
    core->Add(queryId, query);
    CefRefPtr<Callback> callback = new QueryCallback(core, queryId);
    constexpr std::size_t kFewHandlers = 4;
    std::array<Handler*, kFewHandlers> few{};
    std::vector<Handler*> many;
    std::span<Handler* const> handlers;
    if (core->handlers.size() <= kFewHandlers) {
      std::copy(core->handlers.begin(), core->handlers.end(), few.begin());
      handlers = std::span<Handler* const>(few.data(), core->handlers.size());
    } else {
      many = core->handlers;
      handlers = many;
    }
    for (Handler* handler : handlers) {
      if (!core->IsRegistered(handler)) continue;
      const auto it = core->pending.find(queryId);
      if (it == core->pending.end()) return;
      it->second.handler = handler;
      if (handler->OnQuery(query.browser, query.frame, queryId, request, query.persistent,
                           callback)) {
        return;
      }
    }
    const auto it = core->pending.find(queryId);
    if (it == core->pending.end()) return;
    core->Remove(it);
    core->SendFailure(query, kCanceledCode, kCanceledMessage);
  }

  void OnCancelMessage(CefRefPtr<CefBrowser> browser, const CefListValue& args) {
    int64_t contextId = 0;
    if (args.GetSize() < kCancelSize || !GetId(args, kContextId, contextId) ||
        args.GetType(kCancelRequestId) != VTYPE_INT) {
      return;
    }
    const int browserId = browser->GetIdentifier();
    const int requestId = args.GetInt(kCancelRequestId);
    const std::shared_ptr<BrowserCore> core = core_;
    for (auto it = core->pending.begin(); it != core->pending.end(); ++it) {
      const PendingQuery& query = it->second;
      if (query.browserId != browserId || query.contextId != contextId ||
          query.requestId != requestId) {
        continue;
      }
      const int64_t queryId = it->first;
      const PendingQuery cancelled = query;
      core->Remove(it);
      if (cancelled.handler) {
        cancelled.handler->OnQueryCanceled(cancelled.browser, cancelled.frame, queryId);
      }
      return;
    }
  }

  std::shared_ptr<BrowserCore> core_;

  QUOREL_IMPLEMENT_REFCOUNTING(BrowserSideRouter);
};

}  // namespace
}  // namespace quorel::runtime::router

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  return new quorel::runtime::router::BrowserSideRouter(config);
}
