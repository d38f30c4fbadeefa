// The game's scheme: every address under "client://myapp/" is answered with
// the entry of that name from an entry source (the embedded archive, or the
// game folder a developer named), or with a 404 reply.
//
// Threads: the runtime's IO threads, several requests side by side. Each
// request reads the source anew; the content-type table is built once and
// only read afterwards.
#pragma once

#include "content/EntrySource.h"
#include "runtime/Runtime.h"

// The diagnostic line of a request answered 404 begins so; the entry name follows.
inline constexpr char kNotFoundLine[] = "WinQuorel Create not found: ";

// Never null: the entry's reply or the not-found reply.
CefRefPtr<CefResourceHandler> ServeSchemeRequest(CefRefPtr<CefRequest> request,
                                                 const EntrySource& source);
// The same, from the archive in the executable's resources.
CefRefPtr<CefResourceHandler> ServeArchiveRequest(CefRefPtr<CefRequest> request);
