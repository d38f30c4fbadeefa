// Splitting addresses into their parts. Any thread.
#pragma once

#include "runtime/String.h"

struct CefURLParts {
  CefString spec;
  CefString scheme;
  CefString username;
  CefString password;
  CefString host;
  CefString port;
  CefString origin;
  CefString path;
  CefString query;
  CefString fragment;
};

// Splits `url`; false when it has no scheme.
//
// Standard schemes (http, https, ws, wss, ftp, file) have their authority
// split off: the path of "http://a.b/c" is "/c". Every other scheme keeps the
// whole remainder as its path, so the path of "client://myapp/index.html" is
// "//myapp/index.html". In both cases a query ("?...") and a fragment
// ("#...") are split off the path.
bool CefParseURL(const CefString& url, CefURLParts& parts);
