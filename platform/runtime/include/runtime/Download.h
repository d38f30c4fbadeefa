// Downloads the page starts: a link with a download attribute, or a
// navigation to content the page made itself (blob: and data: addresses).
//
// Threads: the runtime calls the handler on the UI thread, and the callbacks
// it hands out are called there too.
#pragma once

#include <cstdint>

#include "runtime/Base.h"
#include "runtime/Browser.h"
#include "runtime/String.h"

// One download, as the runtime knows it. Read it inside the handler's calls;
// the runtime changes it between them.
class CefDownloadItem : public virtual CefBase {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  // -1 when unknown.
  virtual int64_t GetTotalBytes() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  // Where the file was written; empty until then.
  virtual CefString GetFullPath() = 0;
  virtual CefString GetSuggestedFileName() = 0;
  virtual CefString GetMimeType() = 0;
};

// The answer to OnBeforeDownload. Continue once: a path (empty: the
// suggested name in the user's download folder) and whether the user picks
// the place in the save dialog, the path being its proposal. A callback
// released without Continue cancels the download.
class CefBeforeDownloadCallback : public virtual CefBase {
 public:
  virtual void Continue(const CefString& downloadPath, bool showDialog) = 0;
};

// Lets the handler stop a download that is still running.
class CefDownloadItemCallback : public virtual CefBase {
 public:
  virtual void Cancel() = 0;
};

class CefDownloadHandler : public virtual CefBase {
 public:
  // A download is about to start; `suggestedName` is the link's download
  // attribute, else a name made from the address.
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDownloadItem> downloadItem,
                                const CefString& suggestedName,
                                CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
  // The download's state changed: written whole, or canceled (by the
  // handler, the user's dialog or a failure).
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefDownloadItem> /*downloadItem*/,
                                 CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};
