#include "pagebridge/PageEvents.h"

#include <string>
#include <utility>
#include <vector>

#include "pagebridge/BridgeFrame.h"
#include "pagebridge/PageBridge.h"
#include "runtime/Thread.h"

namespace quorel::runtime::pagebridge {

std::unique_ptr<Reply> TakeOldestReply(Document& document) {
  std::unique_ptr<Reply> oldest = std::move(document.replies.front());
  document.replies.pop_front();
  return oldest;
}

namespace {

// Gives the oldest owed reply the events waiting; when the
// runtime holds no page function any more, the other owed replies go too,
// empty, so the page keeps nothing out for nothing.
void Flush(Document& document) {
  if (document.replies.empty()) return;
  const bool more = document.liveFunctions > 0 && document.context && document.context->IsValid();
  if (!document.events.empty()) {
    std::size_t size = 2;
    for (const std::string& event : document.events) size += event.size();
    std::string reply;
    reply.reserve(size);
    reply.push_back(frame::kEventsMark);
    reply.push_back(more ? '1' : '0');
    for (const std::string& event : document.events) reply += event;
    document.events.clear();
    TakeOldestReply(document)->Answer(reply);
  }
  if (!more) {
    while (!document.replies.empty()) TakeOldestReply(document)->Answer("{\"more\":false}");
  }
}

// The documents whose events wait for a flush, and the turn of the loop
// that will flush them unless a batch of the engine's tasks does first. A
// turn asked for is let go of by moving `turn` on: the loop's task then
// finds its turn is no longer the one waited for and does nothing.
struct Flushes {
  std::vector<std::weak_ptr<Document>> documents;
  Loop* loop = nullptr;
  bool turnAsked = false;
  uint64_t turn = 0;
  int batchDepth = 0;
};
Flushes& PendingFlushes() {
  static Flushes flushes;
  return flushes;
}

void LetGoOfTurn(Flushes& flushes) {
  if (!flushes.turnAsked) return;
  flushes.turnAsked = false;
  ++flushes.turn;
}

void FlushAll() {
  Flushes& flushes = PendingFlushes();
  LetGoOfTurn(flushes);
  const std::vector<std::weak_ptr<Document>> documents = std::move(flushes.documents);
  flushes.documents.clear();
  for (const auto& weak : documents) {
    if (std::shared_ptr<Document> document = weak.lock()) {
      document->flushScheduled = false;
      Flush(*document);
    }
  }
}

void AskForTurn(Flushes& flushes) {
  if (flushes.turnAsked || !flushes.loop) return;
  flushes.turnAsked = true;
  flushes.loop->WhenIdle([turn = flushes.turn] {
    const Flushes& now = PendingFlushes();
    if (now.turnAsked && now.turn == turn) FlushAll();
  });
}

}  // namespace

void ScheduleFlush(const std::shared_ptr<Document>& document) {
  if (document->flushScheduled) return;
  document->flushScheduled = true;
  Flushes& flushes = PendingFlushes();
  flushes.documents.push_back(document);
  // Inside a batch of tasks the batch's end flushes; otherwise the loop does.
  if (flushes.batchDepth == 0) AskForTurn(flushes);
}

void AttachLoop(Loop* loop) {
  CEF_REQUIRE_UI_THREAD();
  Flushes& flushes = PendingFlushes();
  LetGoOfTurn(flushes);
  flushes.loop = loop;
  if (loop && flushes.batchDepth == 0 && !flushes.documents.empty()) AskForTurn(flushes);
}

TaskBatch::TaskBatch() {
  ++PendingFlushes().batchDepth;
}

TaskBatch::~TaskBatch() {
  Flushes& flushes = PendingFlushes();
  if (--flushes.batchDepth == 0 && !flushes.documents.empty()) FlushAll();
}

}  // namespace quorel::runtime::pagebridge
