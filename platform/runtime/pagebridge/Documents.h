// The documents of one view's frames, as their bridge scripts announce them,
// and the subframes the runtime made for them. Each view of an engine that
// serves pages through the bridge owns one.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/RuntimeCore.h"
#include "pagebridge/Document.h"

namespace quorel::runtime::pagebridge {

class Documents {
 public:
  explicit Documents(BrowserImpl& browser);
  ~Documents();
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;

  BrowserImpl& Browser() { return browser_; }
  // Until Close, while the browser is open.
  bool Alive() const { return open_ && !browser_.IsClosed(); }

  std::shared_ptr<Document> Find(std::string_view token) const;
  // The document of a token and the documents it lives in, whichever view's
  // they are; null for a token no live view knows.
  static std::pair<Documents*, std::shared_ptr<Document>> FindAnywhere(std::string_view token);
  // Null when the view is gone or the frame path is refused (FramePath.h);
  // no frame is made then.
  std::shared_ptr<Document> Add(const std::string& token, const std::string& framePath,
                                const std::string& frameName);
  void Release(const std::string& token);
  // Releases the documents made before `sequence` and forgets the subframes
  // they lived in (a new page replaced them).
  void ReleaseBefore(uint64_t sequence);
  // The sequence the next document gets: ReleaseBefore(NextSequence())
  // releases every document there is.
  uint64_t NextSequence() const { return nextSequence_; }
  std::size_t Count() const { return documents_.size(); }
  // The frame a navigation of a target frame name belongs to (the main frame
  // for an empty or unknown name).
  CefRefPtr<CefFrame> FrameForTarget(const char* frameName);
  // A bridge request without the runtime's key came from this view's pages:
  // true the first time, so one line says so.
  bool NoteForeignRequest() { return !std::exchange(foreignRequest_, true); }
  // The view goes: what the runtime still owes its documents is answered as
  // gone, without telling the client of their contexts.
  void Close();

 private:
  // Null when the path is refused.
  CefRefPtr<CefFrame> FrameForPath(const std::string& path, const std::string& name);

  BrowserImpl& browser_;
  bool open_ = true;
  uint64_t nextSequence_ = 1;
  std::map<std::string, std::shared_ptr<Document>, std::less<>> documents_;
  std::map<std::string, CefRefPtr<CefFrame>> subframes_;
  bool foreignRequest_ = false;
};

}  // namespace quorel::runtime::pagebridge
