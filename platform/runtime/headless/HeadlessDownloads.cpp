// Downloads on the headless engine: the bytes come from the scheme factory
// or the data: address itself, the save dialog's answer from the caller.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/Downloads.h"
#include "headless/HeadlessEngine.h"
#include "runtime/Thread.h"

namespace quorel::runtime::headless {
namespace {

// Keyed by the id Download returns. Nothing erases an entry, and std::map keeps references valid
// across inserts, so the reference Download holds survives entries added later.
std::map<int, DownloadOutcome>& Outcomes() {
  static std::map<int, DownloadOutcome> outcomes;
  return outcomes;
}

// Starts at 1, so DownloadResult(0) answers a default outcome.
int nextDownload = 1;

// rfind with position 0 tests the prefix alone instead of scanning the whole address. The match is
// case-sensitive. Download skips the navigation check for these addresses.
bool IsPageContent(const std::string& url) {
  return url.rfind("blob:", 0) == 0 || url.rfind("data:", 0) == 0;
}

// Empty when written whole; else why not.
std::string WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::strerror(errno);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only now, as on a full disk, still shows in
  // the check below; the destructor would drop the error.
  file.close();
  if (!file) return std::strerror(errno);
  return {};
}

// The client's decision, with the "dialog" answered: writes the file.
void Decide(DownloadOutcome& outcome, const DownloadInfo& info, const std::string& bytes,
            const std::string& dialogPath, const DownloadDecision& decision) {
  // Cancel wins over any path or dialog in the same decision, and no file is touched.
  if (decision.cancel) {
    outcome.kind = DownloadOutcome::Kind::Canceled;
    return;
  }
  std::string path = decision.path;
  // A dialog records what it would have offered, then takes dialogPath as its answer. With
  // suggestedName "a.txt", an empty decision.path and dialogPath "/tmp/b.txt", proposal becomes
  // "a.txt" and the bytes go to "/tmp/b.txt".
  if (decision.showDialog) {
    outcome.dialogShown = true;
    outcome.proposal = path.empty() ? info.suggestedName : path;
    path = dialogPath;
  } else if (path.empty()) {
    // The working folder stands in for the user's download folder.
    path = info.suggestedName;
  }
  // An empty dialogPath ends here, as a dismissed dialog would; so does an empty suggested name
  // when no dialog was asked for.
  if (path.empty()) {
    outcome.kind = DownloadOutcome::Kind::Canceled;
  } else if (const std::string error = WriteWhole(path, bytes); !error.empty()) {
    outcome.kind = DownloadOutcome::Kind::Failed;
    outcome.error = "cannot write " + path + ": " + error;
  } else {
    outcome.kind = DownloadOutcome::Kind::Saved;
    outcome.path = path;
    outcome.bytes = static_cast<int64_t>(bytes.size());
  }
}

// A failed write is told as Canceled too; its reason stays in outcome.error alone.
void TellEnd(PageDownload& download, const DownloadOutcome& outcome) {
  if (outcome.kind == DownloadOutcome::Kind::Saved) {
    download.Finished(outcome.path, outcome.bytes);
  } else {
    download.Canceled();
  }
}

// The bytes are there: the client decides, now or later.
void Deliver(CefRefPtr<BrowserImpl> browser, int id, const DownloadInfo& info, std::string bytes,
             const std::string& dialogPath) {
  Outcomes()[id].suggestedName = info.suggestedName;
  // Set once EngineDownloadStarted returned; a decision made inside it tells
  // the download afterwards.
  auto download = std::make_shared<CefRefPtr<PageDownload>>();
  // Set when the decision falls inside EngineDownloadStarted. *download is still null then, so the
  // callback cannot tell the end and the last line of Deliver does it. For a later decision this
  // was false at that line, and the callback tells the end itself.
  auto decided = std::make_shared<bool>(false);
  *download = EngineDownloadStarted(*browser, info,
                                    [id, info, bytes = std::move(bytes), dialogPath, download,
                                     decided](DownloadDecision decision) {
                                      Decide(Outcomes()[id], info, bytes, dialogPath, decision);
                                      *decided = true;
                                      if (*download) TellEnd(**download, Outcomes()[id]);
                                    });
  if (*download && *decided) TellEnd(**download, Outcomes()[id]);
}

}  // namespace

// Answers an id in every case, failures included; DownloadResult tells how it went.
int Download(int browser, const std::string& url, const std::string& name,
             const std::string& dialogPath) {
  CEF_REQUIRE_UI_THREAD();
  const int id = nextDownload++;
  DownloadOutcome& outcome = Outcomes()[id];
  CefRefPtr<BrowserImpl> found = FindBrowser(browser);
  if (!found) {
    outcome.kind = DownloadOutcome::Kind::Failed;
    outcome.error = "no browser";
    return id;
  }
  DownloadInfo info;
  info.url = url;
  info.suggestedName = SuggestedDownloadName(url, name);
  // True from EngineBeforeNavigation stops the download before any bytes are fetched.
  if (!IsPageContent(url) && EngineBeforeNavigation(*found, found->GetMainFrame(), url,
                                                    NAVIGATION_LINK_CLICKED, false, true)) {
    outcome.kind = DownloadOutcome::Kind::Stopped;
    return id;
  }
  if (url.rfind("data:", 0) == 0) {
    std::optional<DataUrl> data = DecodeDataUrl(url);
    if (!data) {
      outcome.kind = DownloadOutcome::Kind::Failed;
      outcome.error = "malformed data: address";
      return id;
    }
    info.mimeType = data->mimeType;
    info.totalBytes = static_cast<int64_t>(data->bytes.size());
    Deliver(found, id, info, std::move(data->bytes), dialogPath);
    return id;
  }
  if (!EngineHasSchemeHandler(url)) {
    // No network and no page script here: nothing to fetch the bytes from.
    outcome.kind = DownloadOutcome::Kind::Failed;
    outcome.error = "nothing answers " + url;
    return id;
  }
  HeadlessEngine* engine = HeadlessEngine::Current();
  // Announced before the request goes out, so that a reply arriving at once still finds its start
  // counted.
  if (engine) engine->RequestStarted();
  EngineRequestResource(found.get(), found->GetMainFrame(), url, "GET",
                        [found, id, info, dialogPath](ResourceReply reply) mutable {
                          // Looked up again rather than captured: the engine may have shut down
                          // before the reply came, and Shutdown clears Current.
                          if (HeadlessEngine* current = HeadlessEngine::Current()) {
                            current->RequestFinished();
                          }
                          // Only a handled 200 delivers bytes. A 204 or 206 fails too, with the
                          // status in the error.
                          if (!reply.handled || reply.status != 200) {
                            Outcomes()[id].kind = DownloadOutcome::Kind::Failed;
                            Outcomes()[id].error =
                                "the address answered " + std::to_string(reply.status);
                            return;
                          }
                          info.mimeType = reply.mimeType;
                          info.totalBytes = static_cast<int64_t>(reply.body.size());
                          Deliver(found, id, info, std::move(reply.body), dialogPath);
                        });
  // The reply or the client's decision may still be pending here, so the outcome can change after
  // the id is returned.
  return id;
}

// Answers a copy, so a later decision does not alter it. Uses find because operator[] would add an
// entry for an unknown id.
DownloadOutcome DownloadResult(int download) {
  const auto it = Outcomes().find(download);
  return it == Outcomes().end() ? DownloadOutcome{} : it->second;
}

}  // namespace quorel::runtime::headless
