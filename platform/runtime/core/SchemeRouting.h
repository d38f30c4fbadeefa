// What the IO threads share with the UI thread while they serve resource requests: the
// registered scheme factories and the order in which replies go back. Both live in the
// runtime's state (RuntimeState.h), which ends the IO threads before either goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/Resource.h"

namespace quorel::runtime {

// Any thread, under its mutex.
struct SchemeFactories {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> byName;
};

// Requests run side by side on the IO threads, but their replies reach the UI
// thread in the order the requests were made, as they would if one thread
// served them all: a page that asks for two things in a row hears back in
// that order.
class ReplyOrder {
 public:
  // UI thread. The place of a new request in the order.
  uint64_t Next();
  // Any thread. Hands over the delivery of request `place`'s reply and posts
  // every delivery whose turn has come, in order.
  void Ready(uint64_t place, std::function<void()> deliver);

 private:
  std::mutex mutex_;
  uint64_t nextRequest_ = 0;
  uint64_t nextReply_ = 0;
  std::map<uint64_t, std::function<void()>> waiting_;
};

}  // namespace quorel::runtime
