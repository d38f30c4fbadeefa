/*
 * Keeps one view's documents by token and its subframes by path, and lists every view so that a
 * script message carrying just a token can find its document. Add resolves the path to a frame,
 * stores the document, then has the engine create its script context. Release undoes this in
 * reverse order, and DocumentGone answers what the document is still owed. A new top document
 * clears the older ones first, while Close ends everything without the engine's context callbacks.
 */
#include "pagebridge/Documents.h"

#include <optional>
#include <vector>

#include "pagebridge/FramePath.h"
#include "pagebridge/PageBridge.h"
#include "runtime/Thread.h"

namespace quorel::runtime::pagebridge {
namespace {

// Every view's documents, oldest view first.
std::vector<Documents*>& AllViews() {
  static std::vector<Documents*> views;
  return views;
}

}  // namespace

Documents::Documents(BrowserImpl& browser) : browser_(browser) {
  AllViews().push_back(this);
}

Documents::~Documents() {
  Close();
  std::erase(AllViews(), this);
}

std::shared_ptr<Document> Documents::Find(std::string_view token) const {
  const auto it = documents_.find(token);
  return it == documents_.end() ? nullptr : it->second;
}

std::pair<Documents*, std::shared_ptr<Document>> Documents::FindAnywhere(std::string_view token) {
  for (Documents* view : AllViews()) {
    // A closed view stays listed until its destructor runs, so it has to be skipped here.
    if (!view->Alive()) continue;
    if (std::shared_ptr<Document> document = view->Find(token)) return {view, document};
  }
  return {nullptr, nullptr};
}

CefRefPtr<CefFrame> Documents::FrameForTarget(const char* frameName) {
  if (frameName && *frameName) {
    // With duplicate names the first path in text order wins, so "10" is tried before "2".
    for (const auto& [path, frame] : subframes_) {
      if (frame->GetName().ToString() == frameName) return frame;
    }
  }
  return browser_.GetMainFrame();
}

CefRefPtr<CefFrame> Documents::FrameForPath(const std::string& path, const std::string& name) {
  const std::optional<std::vector<unsigned>> indexes = ParseFramePath(path);
  if (!indexes) return nullptr;
  // Top down: each level is the one above it and one more index; the
  // frames around the document that the view does not know yet are made
  // as it goes, and the document's own frame gets its name.
  CefRefPtr<CefFrame> frame = browser_.GetMainFrame();
  std::string prefix;
  for (size_t level = 0; level < indexes->size(); ++level) {
    if (level > 0) prefix.push_back('/');
    prefix += std::to_string((*indexes)[level]);
    // For "0/2" the prefixes are "0", then "0/2". The lookup inserts a null entry for a new
    // prefix, so a failed AddFrame must erase it: FrameForTarget dereferences every entry.
    CefRefPtr<CefFrame>& known = subframes_[prefix];
    if (!known) known = browser_.AddFrame(frame, level + 1 == indexes->size() ? name : "");
    if (!known) {
      subframes_.erase(prefix);
      return nullptr;
    }
    frame = known;
  }
  return frame;
}

std::shared_ptr<Document> Documents::Add(const std::string& token, const std::string& framePath,
                                         const std::string& frameName) {
  CEF_REQUIRE_UI_THREAD();
  if (!Alive()) return nullptr;
  // A repeated token gets its existing document; the path and name passed with it are ignored.
  if (auto known = Find(token)) return known;
  if (!ParseFramePath(framePath)) return nullptr;
  if (framePath.empty()) {
    // A new top document: every older document, and every subframe, went with the old page.
    ReleaseBefore(nextSequence_);
  } else {
    // Tokens are collected first because Release erases from the map being walked.
    std::vector<std::string> replaced;
    for (const auto& [other, document] : documents_) {
      if (document->framePath == framePath) replaced.push_back(other);
    }
    for (const auto& other : replaced) Release(other);
  }
  CefRefPtr<CefFrame> frame = FrameForPath(framePath, frameName);
  if (!frame) return nullptr;
  auto document = std::make_shared<Document>();
  document->token = token;
  document->framePath = framePath;
  document->frame = frame;
  document->sequence = nextSequence_++;
  // Stored before the engine call, so Find already knows the token while the context is being
  // created.
  documents_[token] = document;
  document->context = EngineContextCreated(browser_, document->frame);
  return document;
}

void Documents::Release(const std::string& token) {
  const auto it = documents_.find(token);
  if (it == documents_.end()) return;
  // This reference keeps the document alive past the erase, for the steps below.
  std::shared_ptr<Document> document = it->second;
  documents_.erase(it);
  // The engine is told only while the frame still holds this document's own context, not another
  // one.
  if (document->context && document->frame->GetV8Context().get() == document->context.get() &&
      Alive()) {
    EngineContextReleased(browser_, document->frame);
  }
  DocumentGone(*document);
}

void Documents::ReleaseBefore(uint64_t sequence) {
  std::vector<std::string> old;
  for (const auto& [token, document] : documents_) {
    if (document->sequence < sequence) old.push_back(token);
  }
  for (const auto& token : old) Release(token);
  for (auto it = subframes_.begin(); it != subframes_.end();) {
    bool inUse = false;
    for (const auto& [token, document] : documents_) {
      if (document->frame.get() == it->second.get()) inUse = true;
    }
    if (inUse) {
      ++it;
      continue;
    }
    if (Alive()) browser_.RemoveFrame(it->second->GetIdentifier());
    it = subframes_.erase(it);
  }
}

void Documents::Close() {
  if (!open_) return;
  // DocumentGone is called directly, since Release would erase entries under this loop.
  for (auto& [token, document] : documents_) DocumentGone(*document);
  documents_.clear();
  subframes_.clear();
  open_ = false;
}

}  // namespace quorel::runtime::pagebridge
