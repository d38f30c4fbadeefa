// The engine-neutral part of a download the page starts: the client's
// download handler decides (through its callback), the engine fetches and
// writes the bytes and shows the save dialog when the handler asks for it.
//
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/RuntimeCore.h"
#include "runtime/Download.h"

namespace quorel::runtime {

// What the engine knows when a download is about to start.
struct DownloadInfo {
  std::string url;
  std::string suggestedName;  // already through SuggestedDownloadName
  std::string mimeType;
  int64_t totalBytes = -1;
};

// The client's decision.
struct DownloadDecision {
  bool cancel = true;
  // When not cancelled: the path the handler gave (empty: none) and whether
  // the user chooses the place in the save dialog.
  std::string path;
  bool showDialog = false;
};

class DownloadItemImpl : public CefDownloadItem {
 public:
  DownloadItemImpl(uint32_t id, const DownloadInfo& info) : id_(id), info_(info) {}

  bool IsValid() override { return true; }
  bool IsInProgress() override { return !complete_ && !canceled_; }
  bool IsComplete() override { return complete_; }
  bool IsCanceled() override { return canceled_; }
  int64_t GetTotalBytes() override { return info_.totalBytes; }
  int64_t GetReceivedBytes() override { return received_; }
  uint32_t GetId() override { return id_; }
  CefString GetURL() override { return info_.url; }
  CefString GetFullPath() override { return fullPath_; }
  CefString GetSuggestedFileName() override { return info_.suggestedName; }
  CefString GetMimeType() override { return info_.mimeType; }

  void SetComplete(const std::string& path, int64_t bytes) {
    complete_ = true;
    fullPath_ = path;
    received_ = bytes;
  }
  void SetCanceled() { canceled_ = true; }

 private:
  uint32_t id_;
  DownloadInfo info_;
  bool complete_ = false;
  bool canceled_ = false;
  int64_t received_ = 0;
  std::string fullPath_;

  QUOREL_IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// One download between its start and its end, shared by the core and the
// engine.
class PageDownload : public CefDownloadItemCallback {
 public:
  PageDownload(BrowserImpl& browser, CefRefPtr<DownloadItemImpl> item)
      : browser_(&browser), item_(item) {}

  // CefDownloadItemCallback: the handler stops the download; the engine's
  // cancel hook runs (once), then the handler hears of the end.
  void Cancel() override;

  CefRefPtr<DownloadItemImpl> Item() const { return item_; }
  // The engine's way to stop what it is doing for this download.
  void SetCancelHook(std::function<void()> hook) { cancelHook_ = std::move(hook); }
  bool Ended() const { return ended_; }
  // The engine's outcome; each tells the handler once, the first one wins.
  void Finished(const std::string& path, int64_t bytes);
  void Canceled();

 private:
  void Tell();

  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<DownloadItemImpl> item_;
  std::function<void()> cancelHook_;
  bool ended_ = false;

  QUOREL_IMPLEMENT_REFCOUNTING(PageDownload);
};

// The engine found a download the page started. Asks the browser's client;
// `decide` runs exactly once, now or later, with the client's decision (a
// cancel when the client has no download handler, which is said once on
// standard error, or when its callback goes without an answer). Null when
// the browser is closed (`decide` ran with a cancel then).
CefRefPtr<PageDownload> EngineDownloadStarted(BrowserImpl& browser, const DownloadInfo& info,
                                              std::function<void(DownloadDecision)> decide);

// The name the handler is offered: the engine's (the link's download
// attribute), unless the engine only took the last part of a blob: or data:
// address, which names nothing; then "download", with the extension the
// engine added for the content's type. For other addresses without a name:
// the last part of the path, else "download". Characters that cannot be in
// a file name are replaced by '_'. Any thread.
std::string SuggestedDownloadName(const std::string& url, const std::string& engineName);

// The bytes of a data: address; nothing when it is not one or is malformed.
// Any thread.
struct DataUrl {
  std::string mimeType;
  std::string bytes;
};
std::optional<DataUrl> DecodeDataUrl(const std::string& url);

}  // namespace quorel::runtime
