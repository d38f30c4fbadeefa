/*
 * Makes plain request and response objects, and answers a request with a fixed status, headers and
 * a stream. The handler is driven in order: ProcessRequest agrees at once, GetResponseHeaders
 * copies the stored values out, then ReadResponse is called until it returns false.
 */
#include <algorithm>
#include <cstring>

#include "runtime/Resource.h"

CefRefPtr<CefRequest> CefRequest::Create() {
  return new CefRequest();
}
CefRefPtr<CefResponse> CefResponse::Create() {
  return new CefResponse();
}

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mimeType,
                                                   CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mimeType, {}, std::move(stream)) {}

CefStreamResourceHandler::CefStreamResourceHandler(int statusCode, const CefString& statusText,
                                                   const CefString& mimeType,
                                                   CefResponse::HeaderMap headerMap,
                                                   CefRefPtr<CefStreamReader> stream)
    : statusCode_(statusCode),
      statusText_(statusText),
      mimeType_(mimeType),
      headerMap_(std::move(headerMap)),
      stream_(std::move(stream)) {}

bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest> /*request*/,
                                              CefRefPtr<CefCallback> callback) {
  // Continuing before the return is enough: the callback remembers the signal, so the caller's
  // wait ends at once instead of running into its timeout.
  if (callback) callback->Continue();
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64_t& responseLength,
                                                  CefString& /*redirectUrl*/) {
  response->SetStatus(statusCode_);
  response->SetStatusText(statusText_);
  response->SetMimeType(mimeType_);
  response->SetHeaderMap(headerMap_);
  // The length is not known ahead, so the body ends where ReadResponse first returns false.
  responseLength = -1;
}

bool CefStreamResourceHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                                            CefRefPtr<CefCallback> /*callback*/) {
  bytesRead = 0;
  if (!stream_ || !dataOut || bytesToRead <= 0) return false;
  bytesRead = static_cast<int>(stream_->Read(dataOut, 1, static_cast<size_t>(bytesToRead)));
  // Zero bytes must give false: true with nothing read would mean that more comes later.
  return bytesRead > 0;
}
