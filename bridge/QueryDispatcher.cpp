// BrowserClient as the router's query handler: the dispatcher.
#include <windows.h>

#include <string>
#include <string_view>

#include "bridge/QueryProtocol.h"
#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "common/StartsWith.h"
#include "runtime/Thread.h"

bool BrowserClient::OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                            int64_t /*queryId*/, const CefString& request, bool /*persistent*/,
                            CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  const std::string text = ToUtf8(request);
  // The debugger output takes NUL-terminated text: a request holding a NUL byte is logged up to
  // it, and its line still ends, so the next line does not run on from it.
  const std::string_view logged = std::string_view(text).substr(0, text.find('\0'));
  std::string line;
  line.reserve(sizeof(query::kLogPrefix) + logged.size() + 1);
  line.append(query::kLogPrefix).append(logged).append(1, '\n');
  OutputDebugStringA(line.c_str());

  if (StartsWith(text, query::kStorageGet)) {
    StorageGet(text, callback);
  } else if (StartsWith(text, query::kStorageSet)) {
    StorageSet(text, callback);
  } else if (StartsWith(text, query::kStorageRemove)) {
    StorageRemove(text, callback);
  } else if (StartsWith(text, query::kGetAchieved)) {
    GetAchieved(callback);
  } else if (StartsWith(text, query::kAchieve)) {
    Achieve(text, callback);
  } else {
    return false;
  }
  return true;
}
