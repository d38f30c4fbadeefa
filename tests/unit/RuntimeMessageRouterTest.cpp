/*
 * Runs the browser side and the page side of the query router in one process and checks how
 * queries, answers and cancellations travel between them. FakeBrowser queues whatever either side
 * sends, and the fixture delivers it on request, so a test decides when a message arrives and can
 * look at what is still waiting. TestHandler plays the application: it records each query and
 * keeps its callback for answering later, while LoggingFunction writes what a page would see into
 * the fixture's page log. The usual course is to query, deliver, answer, deliver again, and then
 * compare the log and the pending counts of both sides. The last tests check the call contracts
 * that the two page functions publish and the moment the router lets go of a page's callbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/MessageRouter.h"

namespace {

using Callback = CefMessageRouterBrowserSide::Callback;
using Handler = CefMessageRouterBrowserSide::Handler;

// The text that comes with code -1 when no handler takes a query or the browser side cancels it.
// Tests compare the whole log entry "failure:-1:" plus this text, so a change of wording in the
// router shows up here.
constexpr const char* kCanceled = "The query has been canceled";

// A browser whose messages wait in an outbox until the test delivers them.
class FakeBrowser : public CefBrowser {
 public:
  // The main frame's identifier is 100 times the browser's, so browsers 1 and 2 have main frames
  // 100 and 200, clear of the child identifiers 5, 7 and 9 that the tests pick. The main frame
  // goes into the map as well, so that looking it up by identifier works as for a child.
  explicit FakeBrowser(int id) : id_(id) {
    main_ = new CefFrame(nullptr, nullptr, 100 * id, CefString());
    frames_[main_->GetIdentifier()] = main_;
  }

  CefRefPtr<CefFrame> AddFrame(int64_t frameId) {
    CefRefPtr<CefFrame> frame = new CefFrame(nullptr, main_, frameId, CefString("child"));
    frames_[frameId] = frame;
    return frame;
  }
  // Drops the map's reference and nothing else. A test or a page context may still hold the frame,
  // which is how a query can come from a frame that the browser no longer knows.
  void RemoveFrame(int64_t frameId) { frames_.erase(frameId); }

  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return id_; }
  // Compares identifiers, not pointers, and a null browser is never the same.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_; }
  // Null for an identifier that was not added or was removed; the fallback to the main frame is
  // tested through this result.
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    const auto it = frames_.find(identifier);
    return it == frames_.end() ? nullptr : it->second;
  }
  std::vector<int64_t> GetFrameIdentifiers() override {
    std::vector<int64_t> ids;
    for (const auto& [id, frame] : frames_) ids.push_back(id);
    return ids;
  }
  void Reload() override {}
  // Queues a copy and delivers nothing, so neither side of the router is re-entered from its own
  // send and the queued message is a separate object from the sender's. The target is stored with
  // it because one outbox carries both directions.
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (closed) return false;
    outbox.push_back({target, message->Copy()});
    return true;
  }

  struct Sent {
    CefProcessId target;
    CefRefPtr<CefProcessMessage> message;
  };
  std::vector<Sent> outbox;
  bool closed = false;

 private:
  int id_;
  CefRefPtr<CefFrame> main_;
  std::map<int64_t, CefRefPtr<CefFrame>> frames_;

  QUOREL_IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// A native function standing in for a page callback: logs its arguments.
class LoggingFunction : public CefV8Handler {
 public:
  // The log is borrowed: the vector must outlive every page function that writes to it.
  LoggingFunction(std::vector<std::string>* log, std::string prefix)
      : log_(log), prefix_(std::move(prefix)) {}

  // Joins the prefix and the arguments with colons, integers in decimal and anything else read as
  // a string. Failure(2, "x") is logged as "failure:2:x", and Success with an empty text as
  // "success:", so an empty answer still differs from no answer.
  bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
               CefString& /*exception*/) override {
    std::string entry = prefix_;
    for (const auto& argument : arguments) {
      entry += ":";
      entry += argument->IsInt() ? std::to_string(argument->GetIntValue())
                                 : argument->GetStringValue().ToString();
    }
    log_->push_back(entry);
    return true;
  }

 private:
  std::vector<std::string>* log_;
  std::string prefix_;

  QUOREL_IMPLEMENT_REFCOUNTING(LoggingFunction);
};

// A handler whose answer is set by the test; it keeps every callback it got.
class TestHandler : public Handler {
 public:
  // One query as the handler received it. The request is kept as UTF-8, so tests can compare it
  // with plain byte literals.
  struct Seen {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    int64_t queryId;
    std::string request;
    bool persistent;
  };

  // Several handlers may share one order vector, which then shows the sequence in which they were
  // asked; null turns that record off.
  explicit TestHandler(std::string name, std::vector<std::string>* order = nullptr)
      : name_(std::move(name)), order_(order) {}

  // Records the query before it calls answer, so an answer function may read queries.back() to
  // decide by the request's text. The callback is kept even when the handler declines.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
               const CefString& request, bool persistent, CefRefPtr<Callback> callback) override {
    if (order_) order_->push_back(name_);
    queries.push_back({browser, frame, queryId, request.ToString(), persistent});
    callbacks.push_back(callback);
    return answer ? answer(callback) : take;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                       int64_t queryId) override {
    canceled.push_back(queryId);
    canceledFrames.push_back(frame);
  }

  // The reply of OnQuery when no answer function is set; with one set, this flag is ignored.
  bool take = true;
  // When set, decides what OnQuery does and answers.
  std::function<bool(CefRefPtr<Callback>)> answer;
  // Grows in step with callbacks: entry i of both belongs to the same query, whether or not the
  // handler took it.
  std::vector<Seen> queries;
  std::vector<CefRefPtr<Callback>> callbacks;
  std::vector<int64_t> canceled;
  std::vector<CefRefPtr<CefFrame>> canceledFrames;

 private:
  std::string name_;
  std::vector<std::string>* order_;
};

// Both sides of the router around one fake browser and one page context.
class RouterTest : public testing::Test {
 protected:
  // Replaces both routers, the browser and the context, but leaves the page log alone. One test
  // calls it again inside a loop, so it has to work on a fixture already in use. The context comes
  // last because making it needs the render side and the browser's main frame.
  void SetUp() override {
    browserSide = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    rendererSide = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    browser = new FakeBrowser(1);
    context = NewContext(browser, browser->GetMainFrame());
  }

  // OnContextCreated is what puts cefQuery and cefQueryCancel on the context's global object. A
  // context made without this step has no query function for Call to find.
  CefRefPtr<CefV8Context> NewContext(CefRefPtr<FakeBrowser> owner, CefRefPtr<CefFrame> frame) {
    CefRefPtr<CefV8Context> made = CefV8Context::Create(owner.get(), frame);
    rendererSide->OnContextCreated(owner.get(), frame, made);
    return made;
  }

  // The query object a page would pass, with logging callbacks.
  CefRefPtr<CefV8Value> QueryObject(const std::string& request, bool persistent = false) {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
    object->SetValue("request", CefV8Value::CreateString(request));
    object->SetValue("persistent", CefV8Value::CreateBool(persistent));
    // Both callbacks write to the fixture's one page log, so answers to queries from different
    // contexts and browsers appear there in the order they were delivered.
    object->SetValue("onSuccess", CefV8Value::CreateFunction(
                                      "onSuccess", new LoggingFunction(&page, "success")));
    object->SetValue("onFailure", CefV8Value::CreateFunction(
                                      "onFailure", new LoggingFunction(&page, "failure")));
    return object;
  }

  // Answers null when the page function throws, so callers check the result before reading it.
  static CefRefPtr<CefV8Value> Call(CefRefPtr<CefV8Context> in, const char* function,
                                    const CefV8ValueList& arguments) {
    CefRefPtr<CefV8Value> fn = in->GetGlobal()->GetValue(function);
    EXPECT_TRUE(fn->IsFunction()) << function;
    return fn->ExecuteFunction(nullptr, arguments);
  }

  // Calls cefQuery in `in` and answers the request id it returned.
  int Query(const std::string& request, bool persistent = false,
            CefRefPtr<CefV8Context> in = nullptr) {
    CefRefPtr<CefV8Value> id =
        Call(in ? in : context, "cefQuery", {QueryObject(request, persistent)});
    EXPECT_TRUE(id && id->IsInt());
    // Identifiers start at 1, so 0 stands for a call that returned none.
    return id && id->IsInt() ? id->GetIntValue() : 0;
  }

  // Delivers what the browser sent, in order, until nothing is left; every
  // message must be one of the router's.
  void Pump(CefRefPtr<FakeBrowser> which = nullptr) {
    // Null means the fixture's own browser. Messages of a second browser stay in that browser's
    // outbox until it is pumped by name.
    CefRefPtr<FakeBrowser> target = which ? which : browser;
    while (!target->outbox.empty()) {
      // The entry is copied and erased before delivery because delivering can append to the same
      // outbox: a query makes the handler answer, and that answer is queued during the call. The
      // loop then picks it up, so one Pump carries a query that is answered at once all the way
      // back to the page.
      FakeBrowser::Sent sent = target->outbox.front();
      target->outbox.erase(target->outbox.begin());
      if (sent.target == PID_BROWSER) {
        EXPECT_TRUE(
            browserSide->OnProcessMessageReceived(target.get(), PID_RENDERER, sent.message));
      } else {
        EXPECT_TRUE(
            rendererSide->OnProcessMessageReceived(target.get(), PID_BROWSER, sent.message));
      }
    }
  }

  // Delivers only the messages for the browser side; replies stay queued.
  void DeliverToBrowserSide() {
    std::vector<FakeBrowser::Sent> kept;
    // The outbox is emptied before the loop since a handler that answers inside OnQuery adds
    // replies to it meanwhile. The clear after the move is needed because a moved-from vector has
    // no guaranteed content.
    const std::vector<FakeBrowser::Sent> sent = std::move(browser->outbox);
    browser->outbox.clear();
    for (const auto& entry : sent) {
      if (entry.target == PID_BROWSER) {
        EXPECT_TRUE(
            browserSide->OnProcessMessageReceived(browser.get(), PID_RENDERER, entry.message));
      } else {
        kept.push_back(entry);
      }
    }
    // Replies that were already waiting go in front of those queued during this delivery, which
    // keeps the order of sending: with r1 kept and r2 new, the outbox becomes r1, r2.
    browser->outbox.insert(browser->outbox.begin(), kept.begin(), kept.end());
  }

  // Looks at the fixture's own browser, not at a second one that a test may have made.
  size_t Waiting(CefProcessId target) const {
    size_t count = 0;
    for (const auto& sent : browser->outbox) count += sent.target == target ? 1 : 0;
    return count;
  }

  CefRefPtr<CefMessageRouterBrowserSide> browserSide;
  CefRefPtr<CefMessageRouterRendererSide> rendererSide;
  CefRefPtr<FakeBrowser> browser;
  CefRefPtr<CefV8Context> context;
  std::vector<std::string> page;
};

// The two queries are delivered in halves so that each direction can be seen waiting. First both
// sit in the outbox with the handler untouched; then the handler has answered both and two replies
// wait while the page log is still empty. Only the second delivery fills the log.
TEST_F(RouterTest, QueryTravelsByMessagesOnlyAndReturnsIncreasingIds) {
  TestHandler handler("h");
  handler.answer = [](CefRefPtr<Callback> callback) {
    callback->Success("pong");
    return true;
  };
  ASSERT_TRUE(browserSide->AddHandler(&handler, false));

  EXPECT_EQ(Query("ping"), 1);
  EXPECT_EQ(Query("ping again", true), 2);
  EXPECT_TRUE(handler.queries.empty()) << "the handler was reached by a direct call";
  EXPECT_EQ(Waiting(PID_BROWSER), 2u);
  EXPECT_EQ(rendererSide->GetPendingCount(browser.get(), context), 2);

  // The answers wait until their messages arrive.
  DeliverToBrowserSide();
  // The handler has already answered each query at this point, from inside OnQuery, yet nothing
  // may have reached the page.
  ASSERT_EQ(handler.queries.size(), 2u);
  EXPECT_EQ(handler.queries[0].request, "ping");
  EXPECT_FALSE(handler.queries[0].persistent);
  EXPECT_TRUE(handler.queries[1].persistent);
  EXPECT_TRUE(handler.queries[0].browser->IsSame(browser.get()));
  EXPECT_EQ(handler.queries[0].frame, browser->GetMainFrame());
  EXPECT_LT(handler.queries[0].queryId, handler.queries[1].queryId);
  EXPECT_TRUE(page.empty()) << "the page was answered by a direct call";
  EXPECT_EQ(Waiting(PID_RENDERER), 2u);

  Pump();
  EXPECT_EQ(page, (std::vector<std::string>{"success:pong", "success:pong"}));
  // The persistent query is still open on both sides; the other one is done.
  EXPECT_EQ(rendererSide->GetPendingCount(browser.get(), context), 1);
  // A null handler in GetPendingCount matches queries of any handler, as a null browser matches
  // any browser.
  EXPECT_EQ(browserSide->GetPendingCount(browser.get(), nullptr), 1);
}

// Covers characters of two, three and four UTF-8 bytes; the last becomes a surrogate pair in
// UTF-16. The request also has spaces and a line feed, which must reach the handler as they are.
TEST_F(RouterTest, TextSurvivesTheRoundTrip) {
  TestHandler handler("h");
  handler.answer = [](CefRefPtr<Callback> callback) {
    callback->Success(CefString(u"r\u00e9ponse \u2603 \U0001F600"));
    return true;
  };
  browserSide->AddHandler(&handler, false);
  Query("Stor\xc3\xa9Set slot1 a\nb");
  Pump();
  ASSERT_EQ(handler.queries.size(), 1u);
  EXPECT_EQ(handler.queries[0].request, "Stor\xc3\xa9Set slot1 a\nb");
  EXPECT_EQ(page, std::vector<std::string>{
                      "success:" + CefString(u"r\u00e9ponse \u2603 \U0001F600").ToString()});
}

// What a handler does with a one-shot query's callback, inside OnQuery or
// after it returned; the page must see only the first answer.
struct AnswerCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // False makes the calls inside OnQuery, before the router has learnt whether the query was
  // taken; true makes them after it returned true.
  bool later;
  std::vector<std::string> calls;  // "s:<text>" or "f:<code>:<text>"
  // The single entry expected in the page log, in LoggingFunction's format.
  std::string seen;
};

class OneShotAnswers : public RouterTest, public testing::WithParamInterface<AnswerCase> {};

// Plays one scripted call. For "f:1:No such key" the search from index 2 finds the colon at 3, so
// the code is "1" and the text is everything after it, further colons included. "s:" gives an
// empty text, since a substring may start at the end of the string.
void Answer(CefRefPtr<Callback> callback, const std::string& call) {
  if (call[0] == 's') {
    callback->Success(call.substr(2));
  } else {
    const size_t colon = call.find(':', 2);
    callback->Failure(std::stoi(call.substr(2, colon - 2)), call.substr(colon + 1));
  }
}

TEST_P(OneShotAnswers, PageSeesOnlyTheFirst) {
  const AnswerCase& c = GetParam();
  TestHandler handler("h");
  // Answers true even when it made no call, so in the later cases the query is taken and stays
  // pending.
  handler.answer = [&](CefRefPtr<Callback> callback) {
    if (!c.later) {
      for (const auto& call : c.calls) Answer(callback, call);
    }
    return true;
  };
  browserSide->AddHandler(&handler, false);
  Query("q");
  DeliverToBrowserSide();
  if (c.later) {
    ASSERT_EQ(handler.callbacks.size(), 1u);
    EXPECT_EQ(browserSide->GetPendingCount(nullptr, &handler), 1);
    for (const auto& call : c.calls) Answer(handler.callbacks[0], call);
  }
  // Counted before the page side gets anything: the second answer has to be dropped where it is
  // made, not filtered out on arrival.
  EXPECT_EQ(Waiting(PID_RENDERER), 1u) << "more than one answer was sent";
  Pump();
  EXPECT_EQ(page, std::vector<std::string>{c.seen});
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
}

// The empty success shows that an answer without text still uses up the one answer, so the failure
// after it is lost.
INSTANTIATE_TEST_SUITE_P(
    Router, OneShotAnswers,
    testing::Values(AnswerCase{"SuccessTwice", false, {"s:a", "s:b"}, "success:a"},
                    AnswerCase{"SuccessThenFailure", false, {"s:", "f:2:late"}, "success:"},
                    AnswerCase{"FailureThenSuccess",
                               false,
                               {"f:1:No such key", "s:x"},
                               "failure:1:No such key"},
                    AnswerCase{"LaterSuccessTwice", true, {"s:a", "s:b"}, "success:a"},
                    AnswerCase{"LaterFailureTwice", true, {"f:0:one", "f:0:two"}, "failure:0:one"},
                    AnswerCase{"LaterSuccessThenFailure", true, {"s:ok", "f:3:x"}, "success:ok"}),
    [](const testing::TestParamInfo<AnswerCase>& c) { return c.param.name; });

// The first query is pumped before the handlers are added because handlers are asked when the
// message arrives, not when the page makes the call. Both ways of finding no taker must look the
// same to the page and leave nothing pending on either side.
TEST_F(RouterTest, UnhandledQueryFailsWithCanceled) {
  // No handler at all, then handlers that all decline.
  Query("nobody");
  Pump();
  TestHandler a("a"), b("b");
  a.take = false;
  b.take = false;
  browserSide->AddHandler(&a, false);
  browserSide->AddHandler(&b, false);
  Query("declined");
  Pump();
  EXPECT_EQ(a.queries.size(), 1u);
  EXPECT_EQ(b.queries.size(), 1u);
  const std::string failure = std::string("failure:-1:") + kCanceled;
  EXPECT_EQ(page, (std::vector<std::string>{failure, failure}));
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
}

// The second argument of AddHandler puts a handler at the front. The list grows as a; b a; b a c;
// d b a c, which is the order in which a query declined by all of them visits them.
TEST_F(RouterTest, HandlersAreAskedInOrderUntilOneTakesTheQuery) {
  std::vector<std::string> order;
  TestHandler a("a", &order), b("b", &order), c("c", &order), d("d", &order);
  a.take = b.take = c.take = d.take = false;
  EXPECT_TRUE(browserSide->AddHandler(&a, false));
  EXPECT_TRUE(browserSide->AddHandler(&b, true));
  EXPECT_TRUE(browserSide->AddHandler(&c, false));
  EXPECT_TRUE(browserSide->AddHandler(&d, true));
  // Refused although the position asked for differs: registration goes by the handler itself. A
  // null handler is refused too.
  EXPECT_FALSE(browserSide->AddHandler(&a, true)) << "a handler was registered twice";
  EXPECT_FALSE(browserSide->AddHandler(nullptr, false));

  Query("one");
  Pump();
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));

  order.clear();
  // The query stops at "a", so "c" after it is not asked, and the pending query counts for "a"
  // alone.
  a.take = true;
  Query("two");
  Pump();
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a"}));
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, &a), 1);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, &b), 0);

  order.clear();
  // The first removal succeeds and the second reports that there was nothing to remove. Query
  // "two" is still open with "a", which does not keep "a" from being asked again.
  EXPECT_TRUE(browserSide->RemoveHandler(&d));
  EXPECT_FALSE(browserSide->RemoveHandler(&d));
  Query("three");
  Pump();
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

// The handler list changes while the router is walking it. "b" was registered when the query
// arrived, yet it must not be called once removed, because a removed handler's owner may already
// be destroying it. With "a" declining as well, the query ends as untaken.
TEST_F(RouterTest, HandlerRemovedWhileAnotherRunsIsNotAsked) {
  TestHandler a("a"), b("b");
  a.answer = [&](CefRefPtr<Callback>) {
    browserSide->RemoveHandler(&b);
    return false;
  };
  browserSide->AddHandler(&a, false);
  browserSide->AddHandler(&b, false);
  Query("q");
  Pump();
  EXPECT_TRUE(b.queries.empty());
  EXPECT_EQ(page, std::vector<std::string>{std::string("failure:-1:") + kCanceled});
}

// A success leaves a persistent query pending on both sides, so each of the three updates reaches
// the page. A failure is its last answer: it clears both sides, and a success after it queues no
// message.
TEST_F(RouterTest, PersistentQueryTakesManySuccessesAndEndsOnFailure) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("watch", true);
  Pump();
  ASSERT_EQ(handler.callbacks.size(), 1u);
  CefRefPtr<Callback> callback = handler.callbacks[0];
  for (const char* update : {"1", "2", "3"}) {
    callback->Success(update);
    Pump();
    EXPECT_EQ(browserSide->GetPendingCount(browser.get(), &handler), 1);
    EXPECT_EQ(rendererSide->GetPendingCount(browser.get(), context), 1);
  }
  callback->Failure(7, "done");
  Pump();
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
  callback->Success("after the end");
  EXPECT_EQ(Waiting(PID_RENDERER), 0u);
  EXPECT_EQ(page,
            (std::vector<std::string>{"success:1", "success:2", "success:3", "failure:7:done"}));
}

// Two queries belong to the closing browser and one to another. All three go to the same handler,
// so what separates them is the browser alone.
TEST_F(RouterTest, ClosingBrowserCancelsOnlyItsQueriesWithoutTellingThePage) {
  CefRefPtr<FakeBrowser> other = new FakeBrowser(2);
  CefRefPtr<CefV8Context> otherContext = NewContext(other, other->GetMainFrame());
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("one-shot");
  Query("persistent", true);
  Query("elsewhere", false, otherContext);
  Pump();
  Pump(other);
  ASSERT_EQ(handler.queries.size(), 3u);
  // Query identifiers on the browser side are distinct across browsers, although each page context
  // counts its own from 1. A cancellation can therefore be matched to its query by this number
  // alone.
  EXPECT_NE(handler.queries[0].queryId, handler.queries[2].queryId);

  // The handler hears of both cancellations, in the order the queries were made, but no failure
  // goes to the page, unlike CancelPending, which sends one.
  browserSide->OnBeforeClose(browser.get());
  EXPECT_EQ(handler.canceled,
            (std::vector<int64_t>{handler.queries[0].queryId, handler.queries[1].queryId}));
  EXPECT_EQ(handler.canceledFrames[0], browser->GetMainFrame());
  EXPECT_EQ(browserSide->GetPendingCount(browser.get(), nullptr), 0);
  EXPECT_EQ(browserSide->GetPendingCount(other.get(), nullptr), 1);
  EXPECT_TRUE(browser->outbox.empty()) << "the closing page was sent something";

  // The handler still holds callbacks of cancelled queries and may use them; they must do nothing,
  // while the other browser's callback still works.
  handler.callbacks[0]->Success("late");
  handler.callbacks[1]->Failure(1, "late");
  EXPECT_TRUE(browser->outbox.empty());
  handler.callbacks[2]->Success("still served");
  Pump(other);
  EXPECT_EQ(page, std::vector<std::string>{"success:still served"});
}

// Neither event ends a query on the browser side: the persistent query stays pending with its
// handler, and an answer given afterwards still reaches the page context, which was not released.
TEST_F(RouterTest, RendererTerminationAndNavigationDoNotCancel) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("q", true);
  Pump();
  browserSide->OnRenderProcessTerminated(browser.get());
  browserSide->OnBeforeBrowse(browser.get(), browser->GetMainFrame());
  EXPECT_TRUE(handler.canceled.empty());
  EXPECT_EQ(browserSide->GetPendingCount(browser.get(), &handler), 1);
  handler.callbacks[0]->Success("alive");
  Pump();
  EXPECT_EQ(page, std::vector<std::string>{"success:alive"});
}

// A cancel takes effect in two steps. The page side forgets the query at once and returns true;
// the browser side and the handler learn of it when the message is delivered.
TEST_F(RouterTest, PageCancelsItsQuery) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  const int id = Query("slow");
  Pump();
  ASSERT_EQ(handler.queries.size(), 1u);

  CefRefPtr<CefV8Value> answer = Call(context, "cefQueryCancel", {CefV8Value::CreateInt(id)});
  ASSERT_TRUE(answer && answer->IsBool());
  EXPECT_TRUE(answer->GetBoolValue());
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_TRUE(handler.canceled.empty()) << "the cancel was not sent as a message";
  Pump();
  EXPECT_EQ(handler.canceled, std::vector<int64_t>{handler.queries[0].queryId});
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 0);
  // The callback was kept past the cancellation, and using it must queue nothing.
  handler.callbacks[0]->Success("too late");
  EXPECT_EQ(Waiting(PID_RENDERER), 0u);

  // Unknown, already cancelled and already answered ids: false, nothing sent.
  handler.answer = [](CefRefPtr<Callback> callback) {
    callback->Success("quick");
    return true;
  };
  const int answered = Query("quick");
  Pump();
  // 1.5 and -1 are numbers but cannot be identifiers, so they get false like an unknown one; a
  // string argument throws instead, as the bad-argument cases show.
  for (CefRefPtr<CefV8Value> stale :
       {CefV8Value::CreateInt(id), CefV8Value::CreateInt(answered), CefV8Value::CreateInt(999),
        CefV8Value::CreateDouble(1.5), CefV8Value::CreateInt(-1)}) {
    answer = Call(context, "cefQueryCancel", {stale});
    ASSERT_TRUE(answer && answer->IsBool());
    EXPECT_FALSE(answer->GetBoolValue());
  }
  EXPECT_TRUE(browser->outbox.empty());
  EXPECT_EQ(page, std::vector<std::string>{"success:quick"});
}

// However a query ends, neither side keeps its frame or its page callbacks:
// the next query's own are the ones called.
TEST_F(RouterTest, AnEndedQueryKeepsNothingOfItsPage) {
  enum class End { kSuccess, kFailure, kPageCancel, kUnhandled };
  for (const End end : {End::kSuccess, End::kFailure, End::kPageCancel, End::kUnhandled}) {
    SCOPED_TRACE(static_cast<int>(end));
    // Each way of ending starts with fresh routers, browser and context, so the reference counts
    // below are not affected by the round before.
    SetUp();
    TestHandler handler("h");
    handler.take = end != End::kUnhandled;
    browserSide->AddHandler(&handler, false);
    CefRefPtr<CefFrame> child = browser->AddFrame(9);
    CefRefPtr<CefV8Context> childContext = NewContext(browser, child);
    CefRefPtr<CefV8Value> object = QueryObject("first");
    CefRefPtr<CefV8Value> onSuccess = object->GetValue("onSuccess");
    const int id = Call(childContext, "cefQuery", {object})->GetIntValue();
    // The query object refers to its callbacks. Unless it is let go of here, the count of
    // onSuccess below would include it.
    object = nullptr;
    Pump();
    // The unhandled case needs no step of its own: the router has already failed the query during
    // the Pump above.
    if (end == End::kSuccess) handler.callbacks.at(0)->Success("done");
    if (end == End::kFailure) handler.callbacks.at(0)->Failure(3, "failed");
    if (end == End::kPageCancel) Call(childContext, "cefQueryCancel", {CefV8Value::CreateInt(id)});
    Pump();
    // The test's own records hold the frame and the callbacks, and the browser's map holds the
    // frame. All of these go first, so that whatever is still counted is held by a router.
    handler.queries.clear();
    handler.callbacks.clear();
    handler.canceledFrames.clear();
    browser->RemoveFrame(9);
    // One reference is the local variable itself; a second would mean that a router still has the
    // ended query's callback.
    EXPECT_EQ(onSuccess->GetRefCt(), 1) << "a page callback is still held";
    // Only the test and the page's context hold the frame.
    EXPECT_EQ(child->GetRefCt(), 2) << "the frame is still held";

    page.clear();
    // The second query runs in the main frame's context after the first has ended. Seeing its
    // entry alone shows that no callback left over from the first is called.
    handler.take = true;
    handler.answer = [](CefRefPtr<Callback> callback) {
      callback->Success("second");
      return true;
    };
    Query("second");
    Pump();
    EXPECT_EQ(page, std::vector<std::string>{"success:second"});
  }
}

TEST_F(RouterTest, ReleasedContextCancelsItsQueriesAndMissesLateReplies) {
  // A second context in the same browser, whose query must survive the release of the first.
  CefRefPtr<CefV8Context> sibling = NewContext(browser, browser->AddFrame(7));
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("a");
  Query("b", true);
  Query("kept", false, sibling);
  Pump();
  ASSERT_EQ(handler.queries.size(), 3u);

  // The handler answers "a" before the render side's cancel arrives.
  handler.callbacks[0]->Success("late");
  // Releasing a context drops its queries on the page side and sends cancels for them. The reply
  // to "a" is already queued ahead of those cancels, so it arrives for a context that is gone and
  // is discarded.
  rendererSide->OnContextReleased(browser.get(), browser->GetMainFrame(), context);
  context->Invalidate();
  EXPECT_EQ(rendererSide->GetPendingCount(browser.get(), context), 0);
  // A null context counts the queries of every context in the browser, here the sibling's one.
  EXPECT_EQ(rendererSide->GetPendingCount(browser.get(), nullptr), 1);
  Pump();
  EXPECT_TRUE(page.empty()) << "a reply reached a released context";
  // "b" alone is reported as cancelled: "a" had been answered, so its query was already closed on
  // the browser side when the cancel came.
  EXPECT_EQ(handler.canceled, std::vector<int64_t>{handler.queries[1].queryId});
  EXPECT_EQ(browserSide->GetPendingCount(browser.get(), nullptr), 1);

  handler.callbacks[2]->Success("sibling");
  Pump();
  EXPECT_EQ(page, std::vector<std::string>{"success:sibling"});
}

// Here the context is invalidated without the router being told, so the router has to notice for
// itself that the context is dead, both when a reply arrives and when the page function is called.
TEST_F(RouterTest, InvalidatedContextIsNotCalledBack) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("q", true);
  Pump();
  // A page function kept from before still reaches the router.
  CefRefPtr<CefV8Value> query = context->GetGlobal()->GetValue("cefQuery");
  context->Invalidate();
  handler.callbacks[0]->Success("to a dead page");
  Pump();
  EXPECT_TRUE(page.empty());
  // The call fails with no value, and nothing is sent for the browser side to handle.
  EXPECT_FALSE(query->ExecuteFunction(nullptr, {QueryObject("again")}));
  EXPECT_TRUE(browser->outbox.empty());
}

TEST_F(RouterTest, QueryNamesItsFrameOrFallsBackToTheMainFrame) {
  CefRefPtr<CefFrame> child = browser->AddFrame(5);
  CefRefPtr<CefV8Context> childContext = NewContext(browser, child);
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("from child", false, childContext);
  Pump();
  // The browser forgets the frame while its context can still make queries. The handler then gets
  // the main frame rather than null.
  browser->RemoveFrame(5);
  Query("from a frame that is gone", false, childContext);
  Pump();
  ASSERT_EQ(handler.queries.size(), 2u);
  EXPECT_EQ(handler.queries[0].frame, child);
  EXPECT_EQ(handler.queries[1].frame, browser->GetMainFrame());
}

struct BadArguments {
  const char* name;
  const char* function;
  // Gets a valid query object and returns the arguments to pass. A case can thus spoil one member
  // and leave the rest right, so that the error is surely about that member.
  std::function<CefV8ValueList(CefRefPtr<CefV8Value>)> arguments;
  // Compared in full, so the texts below must match the router's to the letter.
  const char* exception;
};

class BadQueryArguments : public RouterTest, public testing::WithParamInterface<BadArguments> {};

// The arguments are checked before anything is counted or sent: the outbox stays empty, no query
// is pending, and the next good call still gets identifier 1.
TEST_P(BadQueryArguments, ThrowAndSendNothing) {
  const BadArguments& c = GetParam();
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(c.function);
  ASSERT_TRUE(fn->IsFunction());
  CefRefPtr<CefV8Value> result = fn->ExecuteFunction(nullptr, c.arguments(QueryObject("q")));
  EXPECT_FALSE(result);
  EXPECT_EQ(fn->GetLastException().ToString(), c.exception);
  EXPECT_TRUE(browser->outbox.empty());
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
  // The context still works after the error, with the next id.
  EXPECT_EQ(Query("good"), 1);
}

// Copies the members into a new object and then sets the key, which adds the member or replaces
// it. The object passed in stays as it was, so it can serve several cases.
CefRefPtr<CefV8Value> With(CefRefPtr<CefV8Value> object, const char* key,
                           CefRefPtr<CefV8Value> value) {
  CefRefPtr<CefV8Value> copy = CefV8Value::CreateObject();
  for (const auto& k : object->GetKeys()) copy->SetValue(k, object->GetValue(k));
  copy->SetValue(key, value);
  return copy;
}

constexpr const char* kNotObject = "Invalid arguments; expecting a single object";
constexpr const char* kRequest =
    "Invalid arguments; object member 'request' is required and must have type string";

INSTANTIATE_TEST_SUITE_P(
    Router, BadQueryArguments,
    testing::Values(
        BadArguments{"NoArgument", "cefQuery", [](auto) { return CefV8ValueList{}; }, kNotObject},
        BadArguments{"TwoArguments", "cefQuery",
                     [](auto q) {
                       // Both arguments are valid by themselves; the number of arguments is what
                       // is refused.
                       return CefV8ValueList{q, q};
                     },
                     kNotObject},
        BadArguments{"String", "cefQuery",
                     [](auto) { return CefV8ValueList{CefV8Value::CreateString("q")}; },
                     kNotObject},
        BadArguments{"NoRequest", "cefQuery",
                     [](auto) { return CefV8ValueList{CefV8Value::CreateObject()}; }, kRequest},
        BadArguments{
            "NumericRequest", "cefQuery",
            [](auto q) { return CefV8ValueList{With(q, "request", CefV8Value::CreateInt(3))}; },
            kRequest},
        BadArguments{"PersistentNotBool", "cefQuery",
                     [](auto q) {
                       // The string "yes" is not converted to a boolean, though script would treat
                       // it as true.
                       return CefV8ValueList{
                           With(q, "persistent", CefV8Value::CreateString("yes"))};
                     },
                     "Invalid arguments; object member 'persistent' must have type boolean"},
        BadArguments{
            "OnSuccessNotFunction", "cefQuery",
            [](auto q) { return CefV8ValueList{With(q, "onSuccess", CefV8Value::CreateObject())}; },
            "Invalid arguments; object member 'onSuccess' must have type function"},
        BadArguments{
            "OnFailureNotFunction", "cefQuery",
            [](auto q) { return CefV8ValueList{With(q, "onFailure", CefV8Value::CreateInt(1))}; },
            "Invalid arguments; object member 'onFailure' must have type function"},
        BadArguments{"CancelWithoutId", "cefQueryCancel", [](auto) { return CefV8ValueList{}; },
                     "Invalid arguments; expecting a single number"},
        BadArguments{"CancelWithString", "cefQueryCancel",
                     [](auto) { return CefV8ValueList{CefV8Value::CreateString("1")}; },
                     "Invalid arguments; expecting a single number"}),
    [](const testing::TestParamInfo<BadArguments>& c) { return c.param.name; });

// An explicit null for onSuccess counts as left out, and so does a missing onFailure. The failure
// then has no function to call, but it must still close the query, or the page side would keep it
// pending.
TEST_F(RouterTest, OptionalMembersMayBeLeftOut) {
  TestHandler handler("h");
  handler.answer = [](CefRefPtr<Callback> callback) {
    callback->Failure(2, "ignored");
    return true;
  };
  browserSide->AddHandler(&handler, false);
  CefRefPtr<CefV8Value> bare = CefV8Value::CreateObject();
  bare->SetValue("request", CefV8Value::CreateString("bare"));
  bare->SetValue("onSuccess", CefV8Value::CreateNull());
  CefRefPtr<CefV8Value> id = Call(context, "cefQuery", {bare});
  ASSERT_TRUE(id && id->IsInt());
  Pump();
  ASSERT_EQ(handler.queries.size(), 1u);
  EXPECT_FALSE(handler.queries[0].persistent);
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_TRUE(page.empty());
}

TEST_F(RouterTest, OnlyTheRoutersOwnMessagesAreTaken) {
  // Names must match exactly, in case and length: the function's own name without "Msg" is not a
  // message name, nor is one with an extra letter.
  for (const char* name : {"openUrl", "cefQueryMsgX", "cefquerymsg", "cefQuery", ""}) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    EXPECT_FALSE(browserSide->OnProcessMessageReceived(browser.get(), PID_RENDERER, message))
        << name;
    EXPECT_FALSE(rendererSide->OnProcessMessageReceived(browser.get(), PID_BROWSER, message))
        << name;
  }
  EXPECT_FALSE(browserSide->OnProcessMessageReceived(browser.get(), PID_RENDERER, nullptr));
  EXPECT_FALSE(rendererSide->OnProcessMessageReceived(browser.get(), PID_BROWSER, nullptr));

  // The router's names with missing or mistyped arguments: taken, ignored.
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  for (const char* name : {"cefQueryMsg", "cefQueryCancelMsg"}) {
    CefRefPtr<CefProcessMessage> empty = CefProcessMessage::Create(name);
    CefRefPtr<CefProcessMessage> garbled = CefProcessMessage::Create(name);
    // Every argument is present here but some have the wrong type, while the empty message has
    // none at all. Both sides must check the type of each argument and not just how many there
    // are.
    garbled->GetArgumentList()->SetString(0, "1");
    garbled->GetArgumentList()->SetDouble(1, 0.5);
    garbled->GetArgumentList()->SetString(2, "x");
    garbled->GetArgumentList()->SetInt(3, 4);
    garbled->GetArgumentList()->SetBool(4, true);
    for (const auto& message : {empty, garbled}) {
      // True means the message was the router's, not that it was of use. Returning false would
      // pass a malformed router message on to the embedder's other message handling.
      EXPECT_TRUE(browserSide->OnProcessMessageReceived(browser.get(), PID_RENDERER, message));
      // Replies travel under the query's name; the cancel name is never sent to the page.
      EXPECT_EQ(rendererSide->OnProcessMessageReceived(browser.get(), PID_BROWSER, message),
                std::string(name) == "cefQueryMsg");
    }
  }
  EXPECT_TRUE(handler.queries.empty());
  EXPECT_TRUE(browser->outbox.empty());
}

TEST_F(RouterTest, StaleRepliesAreTakenButGoNowhere) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("q");
  Pump();
  ASSERT_EQ(handler.callbacks.size(), 1u);
  handler.callbacks[0]->Success("first");
  ASSERT_EQ(browser->outbox.size(), 1u);
  // A reference to the queued reply, kept so that the same message can be delivered three times:
  // through the wrong browser, by Pump, and once more after that.
  CefRefPtr<CefProcessMessage> reply = browser->outbox[0].message;
  // Arriving through another browser, the reply finds no context of its own.
  CefRefPtr<FakeBrowser> other = new FakeBrowser(2);
  EXPECT_TRUE(rendererSide->OnProcessMessageReceived(other.get(), PID_BROWSER, reply));
  EXPECT_TRUE(page.empty());
  // The delivery through the other browser must not have used the query up: this one still reaches
  // the page.
  Pump();
  // The same reply again, and one for a context that never existed.
  EXPECT_TRUE(rendererSide->OnProcessMessageReceived(browser.get(), PID_BROWSER, reply));
  // Changed on a copy so that the original reply stays intact. Argument 0 names the page context
  // and travels as a double.
  CefRefPtr<CefProcessMessage> elsewhere = reply->Copy();
  elsewhere->GetArgumentList()->SetDouble(0, 123456.0);
  EXPECT_TRUE(rendererSide->OnProcessMessageReceived(browser.get(), PID_BROWSER, elsewhere));
  EXPECT_EQ(page, std::vector<std::string>{"success:first"});
}

// "a1" and "b1" come from the first browser, "a2" and "b2" from the other, so every pair of
// browser and handler has exactly one query and each filter can be checked by its count.
TEST_F(RouterTest, BrowserSideCancelsByBrowserAndHandlerAndTellsThePage) {
  CefRefPtr<FakeBrowser> other = new FakeBrowser(2);
  CefRefPtr<CefV8Context> otherContext = NewContext(other, other->GetMainFrame());
  TestHandler a("a"), b("b");
  // "a" takes queries whose text starts with 'a'; "b" takes the rest.
  a.answer = [&a](CefRefPtr<Callback>) { return a.queries.back().request[0] == 'a'; };
  browserSide->AddHandler(&a, false);
  browserSide->AddHandler(&b, false);
  Query("a1");
  Query("b1");
  Query("a2", false, otherContext);
  Query("b2", false, otherContext);
  Pump();
  Pump(other);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 4);
  EXPECT_EQ(browserSide->GetPendingCount(browser.get(), nullptr), 2);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, &a), 2);
  EXPECT_EQ(browserSide->GetPendingCount(other.get(), &b), 1);

  // With both filters set, just "a1" is cancelled: the count falls from 4 to 3 and one failure
  // reaches the first page.
  browserSide->CancelPending(browser.get(), &a);
  EXPECT_EQ(a.canceled.size(), 1u);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 3);
  Pump();
  EXPECT_EQ(page, std::vector<std::string>{std::string("failure:-1:") + kCanceled});

  // Removing a handler cancels its queries in every browser, here "b1" and "b2", which leaves
  // "a2".
  EXPECT_TRUE(browserSide->RemoveHandler(&b));
  EXPECT_EQ(b.canceled.size(), 2u);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 1);
  // Two nulls match everything still pending. The page log ends with four failures, one for each
  // query.
  browserSide->CancelPending(nullptr, nullptr);
  EXPECT_EQ(browserSide->GetPendingCount(nullptr, nullptr), 0);
  EXPECT_EQ(a.canceled.size(), 2u);
  Pump();
  Pump(other);
  EXPECT_EQ(page.size(), 4u);
  EXPECT_EQ(rendererSide->GetPendingCount(nullptr, nullptr), 0);
}

TEST_F(RouterTest, CallbacksAndPageFunctionsDoNotKeepTheRoutersAlive) {
  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  Query("q", true);
  Pump();
  ASSERT_EQ(handler.callbacks.size(), 1u);
  // The fixture holds the one reference, although a callback is kept by the handler and the page
  // has functions from the render side. If either held a strong reference, dropping the fixture's
  // would not destroy the router.
  EXPECT_EQ(browserSide->GetRefCt(), 1);
  EXPECT_EQ(rendererSide->GetRefCt(), 1);

  // The query is persistent and still open, so its callback would send if the router were alive.
  // Both calls must notice that it is gone and do nothing.
  browserSide = nullptr;
  handler.callbacks[0]->Success("router gone");
  handler.callbacks[0]->Failure(1, "router gone");
  EXPECT_TRUE(browser->outbox.empty());

  rendererSide = nullptr;
  // The function is still on the page's global object after its router has gone; calling it gives
  // no value and sends nothing.
  CefRefPtr<CefV8Value> result = Call(context, "cefQuery", {QueryObject("orphan")});
  EXPECT_FALSE(result);
  EXPECT_TRUE(browser->outbox.empty());
}

TEST_F(RouterTest, ConfiguredNamesNameTheFunctionsAndMessages) {
  CefMessageRouterConfig config;
  config.js_query_function = "appQuery";
  config.js_cancel_function = "appCancel";
  CefRefPtr<CefMessageRouterRendererSide> renderer = CefMessageRouterRendererSide::Create(config);
  CefRefPtr<CefMessageRouterBrowserSide> browserRouter =
      CefMessageRouterBrowserSide::Create(config);
  // Made directly and not with NewContext, which would announce it to the default render side and
  // install the default function names.
  CefRefPtr<CefV8Context> custom = CefV8Context::Create(browser.get(), browser->GetMainFrame());
  renderer->OnContextCreated(browser.get(), browser->GetMainFrame(), custom);
  EXPECT_FALSE(custom->GetGlobal()->HasValue("cefQuery"));
  ASSERT_TRUE(custom->GetGlobal()->GetValue("appQuery")->IsFunction());
  ASSERT_TRUE(custom->GetGlobal()->GetValue("appCancel")->IsFunction());

  const int id = Call(custom, "appQuery", {QueryObject("q")})->GetIntValue();
  Call(custom, "appCancel", {CefV8Value::CreateInt(id)});
  ASSERT_EQ(browser->outbox.size(), 2u);
  EXPECT_EQ(browser->outbox[0].message->GetName().ToString(), "appQueryMsg");
  EXPECT_EQ(browser->outbox[1].message->GetName().ToString(), "appCancelMsg");
  // The default router does not take them.
  const std::vector<FakeBrowser::Sent> sent = browser->outbox;
  // Walks a copy of the outbox because delivery may add to the real one: this router has no
  // handler, so taking the query queues a failure reply, which could invalidate an iteration over
  // the vector itself.
  for (const auto& message : sent) {
    EXPECT_FALSE(
        browserSide->OnProcessMessageReceived(browser.get(), PID_RENDERER, message.message));
    EXPECT_TRUE(
        browserRouter->OnProcessMessageReceived(browser.get(), PID_RENDERER, message.message));
  }
}

}  // namespace

// The query function's contract lets an engine answer a call before it runs
// it; each covered call must answer exactly what the contract said, and a
// call it does not cover must not move the counter.
TEST_F(RouterTest, QueryFunctionKeepsItsCallContract) {
  using Kind = CefV8CallContract::Kind;
  // Fills the contract and answers true when the function exists and its handler has a contract to
  // give. The contract is a snapshot, so it has to be asked for again after each call that may
  // change the next identifier.
  auto contractOf = [](CefRefPtr<CefV8Context> in, const char* function,
                       CefV8CallContract& contract) {
    CefRefPtr<CefV8Value> fn = in->GetGlobal()->GetValue(function);
    return fn->IsFunction() && fn->GetFunctionHandler()->GetCallContract(function, contract);
  };
  CefV8CallContract contract;
  ASSERT_TRUE(contractOf(context, "cefQuery", contract));
  ASSERT_EQ(contract.members.size(), 4u);
  const std::vector<std::tuple<std::string, Kind, bool>> expected = {
      {"request", Kind::kString, true},
      {"persistent", Kind::kBool, false},
      {"onSuccess", Kind::kFunction, false},
      {"onFailure", Kind::kFunction, false}};
  // The order of the members is compared as well as their names, kinds and whether they are
  // required.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(contract.members[i].name.ToString(), std::get<0>(expected[i]));
    EXPECT_EQ(contract.members[i].kind, std::get<1>(expected[i]));
    EXPECT_EQ(contract.members[i].required, std::get<2>(expected[i]));
  }

  // Covered calls, the optional members in each form the contract allows.
  CefRefPtr<CefV8Value> bare = CefV8Value::CreateObject();
  bare->SetValue("request", CefV8Value::CreateString("bare"));
  // With makes a copy, so "bare" keeps no optional members while "nulls" has all three set to
  // null.
  CefRefPtr<CefV8Value> nulls = With(bare, "persistent", CefV8Value::CreateNull());
  nulls->SetValue("onSuccess", CefV8Value::CreateNull());
  nulls->SetValue("onFailure", CefV8Value::CreateNull());
  for (const CefRefPtr<CefV8Value>& query : {QueryObject("full", true), bare, nulls}) {
    ASSERT_TRUE(contractOf(context, "cefQuery", contract));
    // The identifier the next covered call will return. An engine may give it to the page before
    // the call has really run, so a different result afterwards would leave the page with a wrong
    // identifier.
    const int promised = contract.next;
    CefRefPtr<CefV8Value> id = Call(context, "cefQuery", {query});
    ASSERT_TRUE(id && id->IsInt());
    EXPECT_EQ(id->GetIntValue(), promised);
  }
  // A call outside the contract throws and leaves the counter where it was.
  ASSERT_TRUE(contractOf(context, "cefQuery", contract));
  const int before = contract.next;
  EXPECT_FALSE(Call(context, "cefQuery", {With(bare, "persistent", CefV8Value::CreateInt(1))}));
  ASSERT_TRUE(contractOf(context, "cefQuery", contract));
  EXPECT_EQ(contract.next, before);

  // Each context counts on its own; a released one promises nothing.
  CefRefPtr<CefV8Context> sibling = NewContext(browser, browser->AddFrame(7));
  ASSERT_TRUE(contractOf(sibling, "cefQuery", contract));
  // The first context has used three identifiers by now, and the new one still starts at 1.
  EXPECT_EQ(contract.next, 1);
  rendererSide->OnContextReleased(browser.get(), browser->GetMainFrame(), context);
  // Without a live context no identifier can be promised, so there is no contract, although the
  // function itself still exists.
  EXPECT_FALSE(contractOf(context, "cefQuery", contract));
}

// A page function that logs its calls and the runtime letting go of it.
class LoggedPageFunction : public quorel::runtime::PageFunction {
 public:
  LoggedPageFunction(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  // Runs when the last shared pointer goes, which turns the moment the router lets go of a
  // callback into a log entry.
  ~LoggedPageFunction() override { log_->push_back("release " + name_); }
  // A copy would log a release of its own and spoil the count.
  LoggedPageFunction(const LoggedPageFunction&) = delete;
  LoggedPageFunction& operator=(const LoggedPageFunction&) = delete;
  void Call(const CefV8ValueList& /*arguments*/) override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// The cancel function's contract names the query function. What an engine
// whose page runs apart builds on: a query's callbacks are let go of right
// after the callback that ended the query, in the same delivery, and not
// while it goes on; a cancel lets go of them with no callback, and nothing
// is called after it, whatever answer comes.
TEST_F(RouterTest, CancelFunctionKeepsItsCallContract) {
  CefV8CallContract contract;
  CefRefPtr<CefV8Value> cancel = context->GetGlobal()->GetValue("cefQueryCancel");
  ASSERT_TRUE(cancel->GetFunctionHandler()->GetCallContract("cefQueryCancel", contract));
  EXPECT_EQ(contract.cancels.ToString(), "cefQuery");
  EXPECT_TRUE(contract.members.empty());
  CefV8CallContract query;
  ASSERT_TRUE(context->GetGlobal()
                  ->GetValue("cefQuery")
                  ->GetFunctionHandler()
                  ->GetCallContract("cefQuery", query));
  // Only the cancel function names another function here, so the two contracts can be told apart
  // by this member.
  EXPECT_TRUE(query.cancels.empty());

  TestHandler handler("h");
  browserSide->AddHandler(&handler, false);
  std::vector<std::string> log;
  // The query object and the shared pointers are locals of this lambda, so after it returns the
  // functions live only as long as the router holds them. The name also serves as the request
  // text.
  auto pageQuery = [&](const std::string& name, bool persistent) {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
    object->SetValue("request", CefV8Value::CreateString(name));
    object->SetValue("persistent", CefV8Value::CreateBool(persistent));
    object->SetValue("onSuccess",
                     CefV8Value::CreatePageFunction(
                         std::make_shared<LoggedPageFunction>(&log, name + " success")));
    object->SetValue("onFailure",
                     CefV8Value::CreatePageFunction(
                         std::make_shared<LoggedPageFunction>(&log, name + " failure")));
    CefRefPtr<CefV8Value> id = Call(context, "cefQuery", {object});
    return id && id->IsInt() ? id->GetIntValue() : 0;
  };
  using Log = std::vector<std::string>;
  // The releases of one query's two functions come in either order.
  auto taken = [&log] {
    // Takes the entries so far and empties the log, so each check sees what happened since the
    // last one. Sorting starts at the first release, so the callbacks before it keep their place:
    // "one success", "release one success", "release one failure" comes out with the failure's
    // release first. Without a release the range to sort is empty.
    Log out = std::move(log);
    log.clear();
    std::sort(std::find_if(out.begin(), out.end(),
                           [](const std::string& e) { return e.rfind("release ", 0) == 0; }),
              out.end());
    return out;
  };

  // The queries are made in the order of the handler's callbacks: index 0 is "one", 1 is "kept"
  // and 2 is "cancelled".
  pageQuery("one", false);
  pageQuery("kept", true);
  const int cancelled = pageQuery("cancelled", false);
  Pump();
  ASSERT_EQ(handler.callbacks.size(), 3u);
  EXPECT_TRUE(log.empty()) << "the page functions are held while the queries go on";

  handler.callbacks[0]->Success("a");
  Pump();
  EXPECT_EQ(taken(), (Log{"one success", "release one failure", "release one success"}));
  // A success on the persistent query calls the page and releases nothing; the failure that
  // follows ends the query and releases both functions.
  handler.callbacks[1]->Success("b");
  Pump();
  EXPECT_EQ(taken(), Log{"kept success"});
  handler.callbacks[1]->Failure(2, "end");
  Pump();
  EXPECT_EQ(taken(), (Log{"kept failure", "release kept failure", "release kept success"}));

  CefRefPtr<CefV8Value> answer =
      Call(context, "cefQueryCancel", {CefV8Value::CreateInt(cancelled)});
  ASSERT_TRUE(answer && answer->IsBool());
  EXPECT_TRUE(answer->GetBoolValue());
  // Checked before any Pump: the page side lets go during the cancel call itself, without waiting
  // for the browser side to hear of it.
  EXPECT_EQ(taken(), (Log{"release cancelled failure", "release cancelled success"}));
  Pump();
  handler.callbacks[2]->Success("too late");
  Pump();
  EXPECT_TRUE(log.empty());

  rendererSide->OnContextReleased(browser.get(), browser->GetMainFrame(), context);
  // As with the query function, the contract ends with the context, even for a function value the
  // page kept.
  EXPECT_FALSE(cancel->GetFunctionHandler()->GetCallContract("cefQueryCancel", contract));
}
