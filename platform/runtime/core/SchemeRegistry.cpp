/*
 * Keeps the table of scheme handler factories and turns a request for an address into a whole
 * reply. EngineRequestResource takes a numbered place on the UI thread and posts the work to the
 * IO threads, where the factory is found and its handler is read to the end. ReplyOrder then posts
 * the replies to the engine in the order of the requests, whichever finished first. Engines that
 * ask on their own thread call EngineRequestResourceNow directly and get no such ordering. The
 * table has its own mutex, which is not held while a handler runs or the engine is told of a
 * scheme.
 */
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/RuntimeState.h"
#include "core/StartTrace.h"
#include "runtime/Thread.h"
#include "runtime/Url.h"
#include "text/AsciiCase.h"

namespace quorel::runtime {
namespace {

// The largest body one reply may carry; a handler that goes on past it is cut off.
constexpr size_t kMaxBody = size_t{512} * 1024 * 1024;
// Applies to each wait on its own, not to the whole request: a slow handler that keeps continuing
// in time is not stopped.
constexpr auto kContinueTimeout = std::chrono::seconds(30);

SchemeFactories& Schemes() {
  return State().schemes;
}

// The scheme and the domain of an address, whether or not its scheme is standard.
std::pair<std::string, std::string> SchemeAndDomain(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return {};
  std::string domain = parts.host.ToString();
  if (domain.empty()) {
    const std::string path = parts.path.ToString();
    // Without a parsed host the domain is cut from the path: in "//Game/index.html" the next slash
    // is at 6, so 4 characters from 2 give "game". With no further slash, substr stops at the end
    // of the path.
    if (path.rfind("//", 0) == 0)
      domain = quorel::text::AsciiLowered(path.substr(2, path.find('/', 2) - 2));
  }
  return {parts.scheme.ToString(), domain};
}

CefRefPtr<CefSchemeHandlerFactory> FindFactory(const std::string& url) {
  const auto [scheme, domain] = SchemeAndDomain(url);
  if (scheme.empty()) return nullptr;
  SchemeFactories& registry = Schemes();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.byName.find({scheme, domain});
  // A factory registered with an empty domain serves the domains of its scheme that have no
  // factory of their own.
  if (it == registry.byName.end()) it = registry.byName.find({scheme, std::string()});
  // The returned reference keeps the factory alive after the lock is gone, even if it is
  // unregistered meanwhile.
  return it == registry.byName.end() ? nullptr : it->second;
}

// Lets a handler continue now or later, from any thread.
class WaitableCallback : public CefCallback {
 public:
  void Continue() override { Signal(true); }
  void Cancel() override { Signal(false); }
  // False when cancelled or not continued in time.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a Continue made inside ProcessRequest or
    // ReadResponse is not lost.
    if (!wake_.wait_for(lock, kContinueTimeout, [this] { return done_; })) return false;
    // Uses the signal up, so the next wait needs a new one.
    done_ = false;
    return continued_;
  }
  bool TakeIfDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasDone = done_;
    done_ = false;
    return wasDone && continued_;
  }

 private:
  void Signal(bool continued) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      continued_ = continued;
    }
    wake_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool continued_ = false;

  QUOREL_IMPLEMENT_REFCOUNTING(WaitableCallback);
};

}  // namespace

void AnnounceSchemes(Engine& engine) {
  std::vector<std::string> schemes;
  {
    SchemeFactories& registry = Schemes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [key, factory] : registry.byName) schemes.push_back(key.first);
  }
  // Called without the lock, so the engine may come back into the registry without a deadlock. The
  // table is keyed by scheme and domain, so a scheme with two domains is announced twice.
  for (const auto& scheme : schemes) engine.SchemeRegistered(scheme);
}

bool EngineHasSchemeHandler(const std::string& url) {
  return FindFactory(url) != nullptr;
}

ResourceReply EngineRequestResourceNow(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const std::string& url, const std::string& method) {
  TraceStart("first request on the IO thread");
  ResourceReply reply;
  CefRefPtr<CefSchemeHandlerFactory> factory = FindFactory(url);
  if (!factory) return reply;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method.empty() ? "GET" : method);
  const std::string scheme = SchemeAndDomain(url).first;
  CefRefPtr<CefResourceHandler> handler = factory->Create(browser, frame, scheme, request);
  TraceStart("first request's handler made");
  if (!handler) return reply;

  CefRefPtr<WaitableCallback> callback = new WaitableCallback();
  // The wait is reached only when the handler accepted the request. Refusal, cancelling and
  // timeout all end here, with `handled` still false.
  if (!handler->ProcessRequest(request, callback.get()) || !callback->Wait()) {
    handler->Cancel();
    return reply;
  }
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  // From here on the reply counts as handled, even when the body is cut short below.
  reply.handled = true;
  reply.status = response->GetStatus();
  reply.statusText = response->GetStatusText().ToString();
  reply.mimeType = response->GetMimeType().ToString();
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  for (const auto& [name, value] : headers)
    reply.headers.emplace(name.ToString(), value.ToString());

  char buffer[64 * 1024];
  for (;;) {
    int read = 0;
    if (!handler->ReadResponse(buffer, sizeof buffer, read, callback.get())) break;
    if (read > 0) {
      // Checked before appending, so the body never passes the limit of 536,870,912 bytes. The
      // chunk that would cross it is dropped whole: with 536,869,912 bytes held, a read of 65,536
      // ends the reply there.
      if (reply.body.size() + static_cast<size_t>(read) > kMaxBody) {
        handler->Cancel();
        break;
      }
      reply.body.append(buffer, static_cast<size_t>(read));
    } else if (!callback->TakeIfDone() && !callback->Wait()) {
      // The handler promised more data later and never delivered it.
      handler->Cancel();
      break;
    }
  }
  return reply;
}

uint64_t ReplyOrder::Next() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextRequest_++;
}

// Every place given out by Next must come back here once, or all later replies stay held.
void ReplyOrder::Ready(uint64_t place, std::function<void()> deliver) {
  // Deliveries no engine is left to run are dropped after the lock is let
  // go, as dropping them may release a browser.
  std::vector<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.emplace(place, std::move(deliver));
  // Sends out the unbroken run from the next place due. If 4 is due while 5 and 6 wait, nothing
  // goes; when 4 arrives, all three are posted and 7 is due. Posting under the lock keeps two IO
  // threads from mixing up the order.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == nextReply_;
       it = waiting_.erase(it), ++nextReply_) {
    if (Engine* engine = CurrentEngine()) {
      engine->Post(std::move(it->second));
    } else {
      dropped.push_back(std::move(it->second));
    }
  }
}

namespace {

ReplyOrder& Replies() {
  return State().replies;
}

}  // namespace

void EngineRequestResource(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           const std::string& url, const std::string& method,
                           std::function<void(ResourceReply)> done) {
  CEF_REQUIRE_UI_THREAD();
  auto& state = State();
  // Taken on the UI thread before posting, so places follow the order of the calls and not the
  // timing of the IO threads.
  const uint64_t place = Replies().Next();
  const bool posted = state.io.Post([place, browser, frame, url, method, done]() mutable {
    ResourceReply reply = EngineRequestResourceNow(browser, frame, url, method);
    // The references move back with the reply, so the last of them (which may
    // destroy a browser and its window) is dropped on the UI thread.
    TraceStart("first reply read");
    Replies().Ready(place, [done = std::move(done), reply = std::move(reply),
                            browser = std::move(browser), frame = std::move(frame)]() mutable {
      TraceStart("first reply to the engine");
      done(std::move(reply));
    });
  });
  // An unposted request still fills its place with an unhandled reply; otherwise the replies after
  // it would never go out.
  if (!posted) Replies().Ready(place, [done] { done(ResourceReply()); });
}

}  // namespace quorel::runtime

bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  using namespace quorel::runtime;
  const std::string scheme = quorel::text::AsciiLowered(schemeName.ToString());
  if (scheme.empty()) return false;
  const std::string domain = quorel::text::AsciiLowered(domainName.ToString());
  {
    SchemeFactories& registry = Schemes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Registering the same scheme and domain again replaces the factory, and a null factory
    // removes it.
    if (factory) {
      registry.byName[{scheme, domain}] = factory;
    } else {
      registry.byName.erase({scheme, domain});
    }
  }
  auto& state = State();
  // Without a running engine there is nobody to tell yet; CefInitialize announces the table
  // through AnnounceSchemes.
  if (factory && state.engine && CefCurrentlyOn(TID_UI)) state.engine->SchemeRegistered(scheme);
  return true;
}

bool CefClearSchemeHandlerFactories() {
  auto& registry = quorel::runtime::Schemes();
  // Declared outside the locked block, so the factories are released after the lock is dropped and
  // their destructors may use the registry.
  decltype(registry.byName) old;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    old.swap(registry.byName);
  }
  return true;
}
