// The events the runtime gives a document (calls of its page functions and
// the releases of the runtime's hold on them), carried back in the replies
// of the page's script messages. A document's events wait until the loop
// comes round, or until the batch of the engine's tasks that made them ends
// (TaskBatch), and then go out together in its oldest owed reply.
//
// Threads: UI thread only.
#pragma once

#include <memory>

#include "pagebridge/Document.h"
#include "pagebridge/Transport.h"

namespace quorel::runtime::pagebridge {

// The document's events (or, when the runtime holds none of its functions
// any more, its owed replies) go out when the loop or the batch comes round.
void ScheduleFlush(const std::shared_ptr<Document>& document);
// Takes the oldest owed reply of a document that owes one.
std::unique_ptr<Reply> TakeOldestReply(Document& document);

}  // namespace quorel::runtime::pagebridge
