// Requests, responses and the handlers of registered schemes.
//
// Threads: a scheme handler factory's Create and every CefResourceHandler
// operation run on the IO thread (TID_IO). The engine reads the whole reply
// there and hands status, status text, content type, headers and bytes to the
// UI thread.
#pragma once

#include <cstdint>
#include <map>

#include "runtime/Base.h"
#include "runtime/Stream.h"
#include "runtime/String.h"

class CefBrowser;
class CefFrame;

class CefRequest : public virtual CefBase {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;
  static CefRefPtr<CefRequest> Create();

  CefString GetURL() const { return url_; }
  void SetURL(const CefString& url) { url_ = url; }
  CefString GetMethod() const { return method_; }
  void SetMethod(const CefString& method) { method_ = method; }
  void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }
  // A navigation's request: true when the user started it (a click, a key),
  // as far as the engine can tell; false for one the page's script started
  // on its own, and for every other request.
  bool IsUserGesture() const { return userGesture_; }
  void SetUserGesture(bool userGesture) { userGesture_ = userGesture; }

 private:
  CefRequest() = default;
  CefString url_;
  CefString method_ = "GET";
  HeaderMap headers_;
  bool userGesture_ = false;

  QUOREL_IMPLEMENT_REFCOUNTING(CefRequest);
};

class CefResponse : public virtual CefBase {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;
  static CefRefPtr<CefResponse> Create();

  int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  CefString GetStatusText() const { return statusText_; }
  void SetStatusText(const CefString& text) { statusText_ = text; }
  CefString GetMimeType() const { return mimeType_; }
  void SetMimeType(const CefString& type) { mimeType_ = type; }
  void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }

 private:
  CefResponse() = default;
  int status_ = 0;
  CefString statusText_;
  CefString mimeType_;
  HeaderMap headers_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefResponse);
};

// Lets an asynchronous handler resume the request. IO thread.
class CefCallback : public virtual CefBase {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefResourceHandler : public virtual CefBase {
 public:
  // Start the request; answer false to cancel it. Call callback->Continue()
  // (now or later) once the headers are available.
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
  // Fill the response; set responseLength to the body size or -1 if unknown.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                                  CefString& redirectUrl) = 0;
  // Copy up to bytesToRead bytes; answer false when the body is complete.
  virtual bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                            CefRefPtr<CefCallback> callback) = 0;
  virtual void Cancel() = 0;
};

// A reply read from a stream.
class CefStreamResourceHandler : public CefResourceHandler {
 public:
  // 200 "OK" with the given content type.
  CefStreamResourceHandler(const CefString& mimeType, CefRefPtr<CefStreamReader> stream);
  CefStreamResourceHandler(int statusCode, const CefString& statusText, const CefString& mimeType,
                           CefResponse::HeaderMap headerMap, CefRefPtr<CefStreamReader> stream);

  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                          CefString& redirectUrl) override;
  bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                    CefRefPtr<CefCallback> callback) override;
  void Cancel() override {}

 private:
  int statusCode_;
  CefString statusText_;
  CefString mimeType_;
  CefResponse::HeaderMap headerMap_;
  CefRefPtr<CefStreamReader> stream_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};

class CefSchemeHandlerFactory : public virtual CefBase {
 public:
  // IO thread. Answer the handler of one request, or null to let the request fail.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               const CefString& schemeName,
                                               CefRefPtr<CefRequest> request) = 0;
};

// Any thread. Requests for "scheme://domain/..." go to the factory from now
// on (an empty domain takes every address of the scheme). A null factory
// removes the registration. False when the scheme name is empty.
bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
