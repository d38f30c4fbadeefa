// The embedded-archive scheme: every address under "client://myapp/" is
// answered with the archive entry of that name from the executable's
// resources, or with a 404 reply.
//
// Threads: the runtime's IO threads, several requests side by side. Each
// request reads its own copy of the archive; the content-type table is built
// once and only read afterwards.
#pragma once

#include "runtime/Runtime.h"

// Never null: the entry's reply or the not-found reply.
CefRefPtr<CefResourceHandler> ServeArchiveRequest(CefRefPtr<CefRequest> request);
