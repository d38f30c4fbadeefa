// Reads a resource reply the way the engine does: headers, then every body byte.
// Any thread (each has its own buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Resource.h"

namespace quorel::bench {

// The body's size, or 0 when the reply is not 200.
inline size_t ReadReply(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request) {
  handler->ProcessRequest(request, nullptr);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  if (response->GetStatus() != 200) return 0;
  static thread_local char buffer[64 * 1024];
  size_t total = 0;
  int read = 0;
  while (handler->ReadResponse(buffer, sizeof buffer, read, nullptr)) total += read;
  return total;
}

}  // namespace quorel::bench
