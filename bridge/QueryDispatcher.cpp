// BrowserClient as the router's query handler: the dispatcher.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "bridge/QueryCommands.h"
#include "bridge/QueryProtocol.h"
#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "common/StartsWith.h"
#include "runtime/Thread.h"

namespace query {
namespace {
using CallbackRef = CefRefPtr<BrowserClient::Callback>;

constexpr Command kCommands[] = {
    {kStorageGet,
     [](BrowserClient& client, std::string request, CallbackRef callback) {
       client.StorageGet(std::move(request), std::move(callback));
     }},
    {kStorageSet,
     [](BrowserClient& client, std::string request, CallbackRef callback) {
       client.StorageSet(std::move(request), std::move(callback));
     }},
    {kStorageRemove,
     [](BrowserClient& client, std::string request, CallbackRef callback) {
       client.StorageRemove(std::move(request), std::move(callback));
     }},
    // The one command that reads nothing after its prefix.
    {kGetAchieved, [](BrowserClient& client, std::string /*request*/,
                      CallbackRef callback) { client.GetAchieved(std::move(callback)); }},
    {kAchieve,
     [](BrowserClient& client, std::string request, CallbackRef callback) {
       client.Achieve(std::move(request), std::move(callback));
     }},
};
}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}
}  // namespace query

bool BrowserClient::OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                            int64_t /*queryId*/, const CefString& request, bool /*persistent*/,
                            CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  std::string text = ToUtf8(request);
  // The debugger output takes NUL-terminated text: a request holding a NUL byte is logged up to
  // it, and its line still ends, so the next line does not run on from it.
  const std::string_view logged = std::string_view(text).substr(0, text.find('\0'));
  std::string line;
  line.reserve(sizeof(query::kLogPrefix) + logged.size() + 1);
  line.append(query::kLogPrefix).append(logged).append(1, '\n');
  OutputDebugStringA(line.c_str());

  for (const query::Command& command : query::Commands()) {
    if (!StartsWith(text, command.prefix)) continue;
    // The command takes the request over: a large value is not copied again.
    command.run(*this, std::move(text), std::move(callback));
    return true;
  }
  return false;
}
