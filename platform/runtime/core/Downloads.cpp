/*
 * Takes a download from the page's request to its one final report, and works out file names and
 * data: contents. EngineDownloadStarted gives the client's handler a callback that can be answered
 * once; the answer, or the callback's destruction, reaches the engine through decide. After that
 * PageDownload accepts the first outcome it is given, records it in the item and tells the
 * handler. The text functions keep no state.
 */
#include "core/Downloads.h"

#include <cstdio>
#include <utility>

#include "runtime/Thread.h"

namespace quorel::runtime {
namespace {

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallback(std::function<void(DownloadDecision)> decide)
      : decide_(std::move(decide)) {}
  // The handler dropped the callback without an answer: the download stops.
  ~BeforeDownloadCallback() override {
    // Continue empties decide_, so this runs only when no answer came; a default decision is a
    // cancel.
    if (decide_) decide_(DownloadDecision{});
  }

  void Continue(const CefString& downloadPath, bool showDialog) override {
    CEF_REQUIRE_UI_THREAD();
    if (!decide_) return;
    // decide_ is emptied before the call, so a second Continue, even one made from inside the
    // call, does nothing.
    std::exchange(decide_, nullptr)(DownloadDecision{false, downloadPath.ToString(), showDialog});
  }

 private:
  std::function<void(DownloadDecision)> decide_;

  QUOREL_IMPLEMENT_REFCOUNTING(BeforeDownloadCallback);
};

CefRefPtr<CefDownloadHandler> DownloadHandler(BrowserImpl& browser) {
  CefRefPtr<CefClient> client = browser.GetClient();
  return client ? client->GetDownloadHandler() : nullptr;
}

// Lower-cases ASCII letters only, whatever the locale: "DATA:,x" gives "data". An address without
// a colon gives an empty scheme.
std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

bool NamesNothing(const std::string& scheme) {
  return scheme == "blob" || scheme == "data";
}

// What follows the address's last '/' (the whole address holds the data of a
// data: address, so there nothing is cut off first).
std::string LastPart(const std::string& url, const std::string& scheme) {
  std::string path = url;
  if (scheme != "data") path = path.substr(0, path.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there and be valid: "%41" becomes 4 * 16 + 1 = 65, 'A', while "%4" and
    // "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Accepts the standard alphabet and the URL-safe one, even mixed in one text.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::optional<std::string> Base64Decoded(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int value = Base64Value(c);
    // Nothing but white space and more '=' may follow a '='. The padding itself is optional: "TQ"
    // and "TQ==" both give "M".
    if (value < 0 || padding) return std::nullopt;
    // count is the number of bits not yet written out. Four characters take it through 6, 12 (a
    // byte out, 4 left), 10 (2 left) and 8 (none left), which makes three bytes. Older bits shift
    // out of the top, which is well defined for an unsigned value.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // A lone sixth of a byte left over is no encoding of anything.
  if (count >= 6) return std::nullopt;
  return out;
}

// Characters that cannot be in a file name, on any system, become '_'.
std::string FileNameSafe(std::string name) {
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      c = '_';
    }
  }
  return name;
}

}  // namespace

void PageDownload::Cancel() {
  CEF_REQUIRE_UI_THREAD();
  if (ended_) return;
  // The hook is taken out before it runs, so it cannot run twice. If it reports Canceled itself,
  // the call below finds the download ended and does nothing.
  if (auto hook = std::exchange(cancelHook_, nullptr)) hook();
  Canceled();
}

void PageDownload::Finished(const std::string& path, int64_t bytes) {
  CEF_REQUIRE_UI_THREAD();
  if (ended_) return;
  item_->SetComplete(path, bytes);
  Tell();
}

void PageDownload::Canceled() {
  CEF_REQUIRE_UI_THREAD();
  if (ended_) return;
  item_->SetCanceled();
  Tell();
}

void PageDownload::Tell() {
  // Set before the handler is called, so a Cancel from inside OnDownloadUpdated returns at once.
  // Dropping the hook also releases whatever it captured.
  ended_ = true;
  cancelHook_ = nullptr;
  if (browser_->IsClosed()) return;
  if (CefRefPtr<CefDownloadHandler> handler = DownloadHandler(*browser_)) {
    handler->OnDownloadUpdated(browser_.get(), item_.get(), this);
  }
}

CefRefPtr<PageDownload> EngineDownloadStarted(BrowserImpl& browser, const DownloadInfo& info,
                                              std::function<void(DownloadDecision)> decide) {
  CEF_REQUIRE_UI_THREAD();
  static uint32_t nextId = 1;
  CefRefPtr<CefDownloadHandler> handler = browser.IsClosed() ? nullptr : DownloadHandler(browser);
  if (!handler) {
    if (!browser.IsClosed()) {
      static bool said = false;
      if (!std::exchange(said, true)) {
        std::fprintf(stderr,
                     "runtime: the client has no download handler; downloads are canceled\n");
      }
    }
    decide(DownloadDecision{});
    return nullptr;
  }
  CefRefPtr<PageDownload> download =
      new PageDownload(browser, new DownloadItemImpl(nextId++, info));
  CefRefPtr<PageDownload> held = download;
  // The callback holds the download, so the download lives at least as long as an answer can still
  // come.
  CefRefPtr<CefBeforeDownloadCallback> callback =
      new BeforeDownloadCallback([held, decide = std::move(decide)](DownloadDecision decision) {
        const bool cancel = decision.cancel;
        decide(std::move(decision));
        // The engine hears the decision first; only then is the item marked canceled and the
        // handler told.
        if (cancel) held->Canceled();
      });
  // The handler may answer during this call, so the download returned can already have ended. If
  // the handler keeps no reference, the local one is the last, and the cancel is decided as this
  // function returns.
  handler->OnBeforeDownload(&browser, download->Item().get(), info.suggestedName, callback);
  return download;
}

std::string SuggestedDownloadName(const std::string& url, const std::string& engineName) {
  const std::string scheme = SchemeOf(url);
  const std::string last = LastPart(url, scheme);
  std::string name;
  if (NamesNothing(scheme)) {
    // An engine that found no name takes the address's last part, perhaps
    // with an extension for the content's type; that extension is kept.
    // The engine may have decoded the part's escapes and made it safe as a file name.
    std::string part = last;
    const std::string decoded = PercentDecoded(last);
    // The longest-lived guess is the last candidate that starts the engine's name. For a blob:
    // address ending in "/3f2a" and the engine name "3f2a.pdf", part is "3f2a", rest is ".pdf" and
    // the result is "download.pdf".
    for (const std::string& candidate : {FileNameSafe(last), decoded, FileNameSafe(decoded)}) {
      if (engineName.compare(0, candidate.size(), candidate) == 0) part = candidate;
    }
    // Without a last part there is nothing to compare with, so any name from the engine counts as
    // a real one.
    const bool guessed =
        engineName.empty() || (!part.empty() && engineName.compare(0, part.size(), part) == 0);
    // Only a single extension is kept from the rest; ".tar.gz" or a lone "." leaves the name
    // empty, and it ends as "download".
    const std::string rest =
        guessed && engineName.size() > part.size() ? engineName.substr(part.size()) : std::string();
    if (!guessed) {
      name = engineName;
    } else if (rest.size() > 1 && rest[0] == '.' &&
               rest.find_first_of("./\\", 1) == std::string::npos) {
      name = "download" + rest;
    }
  } else {
    name = engineName.empty() ? PercentDecoded(last) : engineName;
  }
  name = FileNameSafe(std::move(name));
  // Catches the empty name as well as "." and "..", which name directories.
  if (name.find_first_not_of(". ") == std::string::npos) return "download";
  return name;
}

std::optional<DataUrl> DecodeDataUrl(const std::string& url) {
  if (SchemeOf(url) != "data") return std::nullopt;
  const size_t comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // The scheme matched, so "data:" fills the first five characters and the comma cannot come
  // before them; the length is never negative.
  std::string header = url.substr(5, comma - 5);
  // Escapes are decoded before base64, so "%2B" and "%3D" count as '+' and '='.
  const std::string payload = PercentDecoded(url.substr(comma + 1));
  bool base64 = false;
  constexpr char kBase64[] = ";base64";
  constexpr size_t kBase64Length = sizeof kBase64 - 1;
  if (header.size() >= kBase64Length) {
    std::string tail = header.substr(header.size() - kBase64Length);
    for (char& c : tail) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (tail == kBase64) {
      base64 = true;
      header.resize(header.size() - kBase64Length);
    }
  }
  DataUrl data;
  // Parameters are dropped: "text/plain;charset=x" gives "text/plain".
  data.mimeType = header.substr(0, header.find(';'));
  if (data.mimeType.empty()) data.mimeType = "text/plain";
  if (!base64) {
    data.bytes = payload;
    return data;
  }
  std::optional<std::string> bytes = Base64Decoded(payload);
  if (!bytes) return std::nullopt;
  data.bytes = std::move(*bytes);
  return data;
}

}  // namespace quorel::runtime
