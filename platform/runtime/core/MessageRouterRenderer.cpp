// The render side of the message router: the page's query and cancel
// functions, and the delivery of the browser side's answers to the page.
//
// The functions installed on a context's global object hold the router's
// state weakly and name their context by id: the context owns its global
// object, so a strong reference back to the context or the router would make
// a cycle that outlives the page.
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "core/MessageRouterProtocol.h"
#include "runtime/MessageRouter.h"

namespace quorel::runtime::router {
namespace {

struct PendingRequest {
  CefRefPtr<CefV8Value> onSuccess;
  CefRefPtr<CefV8Value> onFailure;
  bool persistent = false;
};

using RequestMap = std::map<int, PendingRequest>;

struct ContextState {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser;
  int browserId = 0;
  int64_t frameId = 0;
  int nextRequestId = 1;
  RequestMap requests;
};

struct RendererCore {
  MessageNames names;
  std::map<int64_t, ContextState> contexts;
  // The node of the last request that ended, in whichever context (AddKeepingNode).
  RequestMap::node_type spare;

  void Add(ContextState& state, int requestId, PendingRequest&& request) {
    AddKeepingNode(state.requests, spare, requestId, std::move(request));
  }
  void Remove(ContextState& state, RequestMap::iterator it) {
    RemoveKeepingNode(state.requests, spare, it);
  }

  void SendCancel(const ContextState& state, int64_t contextId, int requestId) const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(names.cancel);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    SetId(*args, kContextId, contextId);
    args->SetInt(kCancelRequestId, requestId);
    state.browser->SendProcessMessage(PID_BROWSER, message);
  }
};

// A member of the query object that must be absent or of one type.
bool OptionalMember(CefRefPtr<CefV8Value> object, const CefString& key,
                    bool (CefV8Value::*isType)() const, CefRefPtr<CefV8Value>& value) {
  value = object->GetValue(key);
  if (!value || value->IsUndefined() || value->IsNull()) {
    value = nullptr;
    return true;
  }
  return ((*value).*isType)();
}

class RouterFunction : public CefV8Handler {
 public:
  enum class Kind { kQuery, kCancel };

  RouterFunction(std::weak_ptr<RendererCore> core, int64_t contextId, Kind kind)
      : core_(std::move(core)), contextId_(contextId), kind_(kind) {}

  bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    QUOREL_DCHECK_UI();
    constexpr const char* kGone = "The page's script context is no longer served by the router";
    const std::shared_ptr<RendererCore> core = core_.lock();
    if (!core) {
      exception = kGone;
      return true;
    }
    const auto it = core->contexts.find(contextId_);
    if (it == core->contexts.end() || !it->second.context->IsValid()) {
      exception = kGone;
      return true;
    }
    if (kind_ == Kind::kQuery) {
      Query(*core, it->second, arguments, retval, exception);
    } else {
      Cancel(*core, it->second, arguments, retval, exception);
    }
    return true;
  }

  // The query function answers its request id, a counter of the context: an
  // engine may give the page the id at once and run the query later. (The
  // counter skips an id still waiting only after it wrapped past INT_MAX;
  // an engine that runs a call later checks the id it gave.)
  //
  // The cancel function ends a query by its id: once it has run, no
  // callback of the query runs (Cancel erases the request and with it the
  // callbacks). An answer drops the callbacks right after the one it called,
  // in the same task (OnProcessMessageReceived), which is what lets an engine
  // whose page runs apart tell an answer the page has not yet seen from one
  // it has.
  bool GetCallContract(const CefString& /*name*/, CefV8CallContract& contract) override {
    QUOREL_DCHECK_UI();
    const std::shared_ptr<RendererCore> core = core_.lock();
    if (!core) return false;
    const auto it = core->contexts.find(contextId_);
    if (it == core->contexts.end() || !it->second.context->IsValid()) return false;
    if (kind_ == Kind::kCancel) {
      contract.members.clear();
      contract.cancels = core->names.queryFunction;
      return true;
    }
    using Type = CefV8CallContract::Kind;
    contract.members = {{"request", Type::kString, true},
                        {"persistent", Type::kBool, false},
                        {"onSuccess", Type::kFunction, false},
                        {"onFailure", Type::kFunction, false}};
    contract.next = it->second.nextRequestId;
    return true;
  }

 private:
  void Query(RendererCore& core, ContextState& state, const CefV8ValueList& arguments,
             CefRefPtr<CefV8Value>& retval, CefString& exception) const {
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsObject()) {
      exception = "Invalid arguments; expecting a single object";
      return;
    }
    // The members' names, made once rather than for every query.
    static const CefString kRequest("request"), kPersistent("persistent"), kOnSuccess("onSuccess"),
        kOnFailure("onFailure");
    const CefRefPtr<CefV8Value> object = arguments[0];
    const CefRefPtr<CefV8Value> request = object->GetValue(kRequest);
    if (!request || !request->IsString()) {
      exception =
          "Invalid arguments; object member 'request' is required and must have type string";
      return;
    }
    CefRefPtr<CefV8Value> persistent;
    if (!OptionalMember(object, kPersistent, &CefV8Value::IsBool, persistent)) {
      exception = "Invalid arguments; object member 'persistent' must have type boolean";
      return;
    }
    PendingRequest pending;
    if (!OptionalMember(object, kOnSuccess, &CefV8Value::IsFunction, pending.onSuccess)) {
      exception = "Invalid arguments; object member 'onSuccess' must have type function";
      return;
    }
    if (!OptionalMember(object, kOnFailure, &CefV8Value::IsFunction, pending.onFailure)) {
      exception = "Invalid arguments; object member 'onFailure' must have type function";
      return;
    }
    pending.persistent = persistent && persistent->GetBoolValue();

    // Ids wrap before they overflow; one still waiting is skipped.
    int requestId = state.nextRequestId;
    while (state.requests.count(requestId) != 0)
      requestId = requestId == INT_MAX ? 1 : requestId + 1;
    state.nextRequestId = requestId == INT_MAX ? 1 : requestId + 1;

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(core.names.query);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    SetId(*args, kContextId, contextId_);
    SetId(*args, kQueryFrameId, state.frameId);
    args->SetInt(kQueryRequestId, requestId);
    args->SetString(kQueryRequest, request->GetStringValue());
    args->SetBool(kQueryPersistent, pending.persistent);
    args = nullptr;  // the message is handed over whole, so it is not copied again
    if (!state.browser->SendProcessMessage(PID_BROWSER, std::move(message))) {
      exception = "The query could not be sent: the browser has closed";
      return;
    }
    core.Add(state, requestId, std::move(pending));
    retval = CefV8Value::CreateInt(requestId);
  }

  void Cancel(RendererCore& core, ContextState& state, const CefV8ValueList& arguments,
              CefRefPtr<CefV8Value>& retval, CefString& exception) const {
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsDouble()) {
      exception = "Invalid arguments; expecting a single number";
      return;
    }
    const double value = arguments[0]->GetDoubleValue();
    bool cancelled = false;
    if (std::trunc(value) == value && value >= 1 && value <= INT_MAX) {
      const int requestId = static_cast<int>(value);
      const auto it = state.requests.find(requestId);
      if (it != state.requests.end()) {
        core.Remove(state, it);
        core.SendCancel(state, contextId_, requestId);
        cancelled = true;
      }
    }
    retval = CefV8Value::CreateBool(cancelled);
  }

  std::weak_ptr<RendererCore> core_;
  int64_t contextId_;
  Kind kind_;

  QUOREL_IMPLEMENT_REFCOUNTING(RouterFunction);
};

class RendererSideRouter : public CefMessageRouterRendererSide {
 public:
  explicit RendererSideRouter(const CefMessageRouterConfig& config)
      : core_(std::make_shared<RendererCore>()) {
    core_->names = NamesFor(config);
  }

  int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
    QUOREL_DCHECK_UI();
    const int browserId = browser ? browser->GetIdentifier() : 0;
    size_t count = 0;
    for (const auto& [contextId, state] : core_->contexts) {
      if (browser && state.browserId != browserId) continue;
      if (context && contextId != context->GetIdentifier()) continue;
      count += state.requests.size();
    }
    return static_cast<int>(count);
  }

  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    QUOREL_DCHECK_UI();
    if (!browser || !context) return;
    const int64_t contextId = context->GetIdentifier();
    ContextState& state = core_->contexts[contextId];
    state.context = context;
    state.browser = browser;
    state.browserId = browser->GetIdentifier();
    if (frame) {
      state.frameId = frame->GetIdentifier();
    } else if (CefRefPtr<CefFrame> main = browser->GetMainFrame()) {
      state.frameId = main->GetIdentifier();
    }
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    if (!global) return;
    global->SetValue(core_->names.queryFunction,
                     CefV8Value::CreateFunction(
                         core_->names.queryFunction,
                         new RouterFunction(core_, contextId, RouterFunction::Kind::kQuery)));
    global->SetValue(core_->names.cancelFunction,
                     CefV8Value::CreateFunction(
                         core_->names.cancelFunction,
                         new RouterFunction(core_, contextId, RouterFunction::Kind::kCancel)));
  }

  void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                         CefRefPtr<CefV8Context> context) override {
    QUOREL_DCHECK_UI();
    if (!context) return;
    const auto it = core_->contexts.find(context->GetIdentifier());
    if (it == core_->contexts.end()) return;
    const int64_t contextId = it->first;
    const ContextState state = std::move(it->second);
    core_->contexts.erase(it);
    for (const auto& [requestId, request] : state.requests) {
      core_->SendCancel(state, contextId, requestId);
    }
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId /*sourceProcess*/,
                                CefRefPtr<CefProcessMessage> message) override {
    QUOREL_DCHECK_UI();
    if (!message || message->GetName() != core_->names.query) return false;
    CefListValue& args = *message->GetArgumentList();
    int64_t contextId = 0;
    if (!GetId(args, kContextId, contextId) || args.GetType(kReplyRequestId) != VTYPE_INT ||
        args.GetType(kReplySuccess) != VTYPE_BOOL) {
      return true;
    }
    const bool success = args.GetBool(kReplySuccess);
    const bool wellFormed =
        success
            ? args.GetSize() >= kReplySuccessSize && args.GetType(kReplyResponse) == VTYPE_STRING
            : args.GetSize() >= kReplyFailureSize && args.GetType(kReplyCode) == VTYPE_INT &&
                  args.GetType(kReplyMessage) == VTYPE_STRING;
    if (!wellFormed) return true;

    // Stale replies (released context, cancelled or finished request, another
    // browser's context) end here.
    const auto contextIt = core_->contexts.find(contextId);
    if (contextIt == core_->contexts.end()) return true;
    ContextState& state = contextIt->second;
    if (browser && browser->GetIdentifier() != state.browserId) return true;
    const auto requestIt = state.requests.find(args.GetInt(kReplyRequestId));
    if (requestIt == state.requests.end()) return true;
    const PendingRequest request = requestIt->second;
    // Forgotten before the page runs, so a callback that queries or cancels
    // again finds the state settled.
    if (!success || !request.persistent) core_->Remove(state, requestIt);
    const CefRefPtr<CefV8Context> context = state.context;
    if (!context->IsValid()) return true;

    if (success) {
      if (request.onSuccess) {
        // The message was delivered to this side alone: its text is moved on, not copied.
        request.onSuccess->ExecuteFunction(
            nullptr, {CefV8Value::CreateString(args.TakeString(kReplyResponse))});
      }
    } else if (request.onFailure) {
      request.onFailure->ExecuteFunction(nullptr,
                                         {CefV8Value::CreateInt(args.GetInt(kReplyCode)),
                                          CefV8Value::CreateString(args.GetString(kReplyMessage))});
    }
    return true;
  }

 private:
  std::shared_ptr<RendererCore> core_;

  QUOREL_IMPLEMENT_REFCOUNTING(RendererSideRouter);
};

}  // namespace
}  // namespace quorel::runtime::router

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
  return new quorel::runtime::router::RendererSideRouter(config);
}
