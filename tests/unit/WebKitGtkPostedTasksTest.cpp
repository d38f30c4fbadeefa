// The windowed engine's posted tasks: in posting order from the GLib loop,
// and the deliveries of process messages at the head of the queue at once
// when a callback of WebKit that sent them is about to return.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "webkitgtk/WebKitGtkEngine.h"

namespace quorel::runtime::webkitgtk {
namespace {

// Turns the default loop until nothing is ready; how many turns dispatched something.
int TurnUntilIdle(int limit = 100) {
  int turns = 0;
  while (turns < limit && g_main_context_iteration(nullptr, FALSE)) ++turns;
  return turns;
}

class WebKitGtkPostedTasks : public ::testing::Test {
 protected:
  void TearDown() override { TurnUntilIdle(); }

  std::function<void()> Note(const std::string& name) {
    return [this, name] { ran.push_back(name); };
  }

  WebKitGtkEngine engine;
  std::vector<std::string> ran;
};

TEST_F(WebKitGtkPostedTasks, DeliveriesAtTheHeadRunAtOnceAndLeaveTheLoopNothingToDo) {
  engine.PostDelivery(Note("query"));
  engine.PostDelivery(Note("answer"));
  engine.RunDeliveries();
  EXPECT_EQ(ran, (std::vector<std::string>{"query", "answer"}));
  // The idle source that would have run them is gone: no turn of the loop is spent on it.
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST_F(WebKitGtkPostedTasks, WhatWaitsBeforeOrBetweenDeliveriesKeepsThePostingOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> posted;  // name, delivery
    std::vector<std::string> atOnce;
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"a task ahead holds every delivery back",
       {{"task", false}, {"delivery", true}},
       {},
       {"task", "delivery"}},
      {"deliveries up to the first task",
       {{"d1", true}, {"d2", true}, {"task", false}, {"d3", true}},
       {"d1", "d2"},
       {"d1", "d2", "task", "d3"}},
      {"nothing posted", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    // As WebKit's callback does: the window opens before anything is posted.
    engine.ExpectDeliveries();
    for (const auto& [name, delivery] : c.posted) {
      if (delivery) {
        engine.PostDelivery(Note(name));
      } else {
        engine.Post(Note(name));
      }
    }
    engine.RunDeliveries();
    EXPECT_EQ(ran, c.atOnce);
    TurnUntilIdle();
    EXPECT_EQ(ran, c.all);
  }
}

TEST_F(WebKitGtkPostedTasks, DeliveriesExpectedAddNoIdleSourceAndOtherTasksStillGetOne) {
  engine.ExpectDeliveries();
  engine.PostDelivery(Note("query"));
  engine.PostDelivery(Note("answer"));
  EXPECT_FALSE(g_main_context_pending(nullptr));
  engine.Post(Note("task"));
  EXPECT_TRUE(g_main_context_pending(nullptr));
  engine.RunDeliveries();
  EXPECT_EQ(ran, (std::vector<std::string>{"query", "answer"}));
  TurnUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"query", "answer", "task"}));
  // The window is closed: a delivery posted now is the loop's to run.
  engine.PostDelivery(Note("later"));
  TurnUntilIdle();
  EXPECT_EQ(ran.back(), "later");
}

TEST_F(WebKitGtkPostedTasks, DeliveriesExpectedWhileTasksRunAreLeftToTheLoop) {
  // WebKit's callback inside a posted task (a nested loop in it): the
  // deliveries it expected cannot run at once and must not be forgotten.
  engine.Post([&] {
    engine.ExpectDeliveries();
    engine.PostDelivery(Note("delivery"));
    engine.RunDeliveries();
    ran.push_back("task ends");
  });
  TurnUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"task ends", "delivery"}));
}

TEST_F(WebKitGtkPostedTasks,
       DeliveriesPostedByDeliveriesRunInTheSameCallForAFewRoundsThenFromTheLoop) {
  // A chain of process messages, each sending the next (an answer to a
  // query, a reply to that...): the first rounds go at once, the rest wait
  // for the loop, none is lost or reordered.
  constexpr int kChain = 10;
  std::function<void(int)> send = [&](int step) {
    engine.PostDelivery([&, step] {
      ran.push_back(std::to_string(step));
      if (step + 1 < kChain) send(step + 1);
    });
  };
  send(0);
  engine.RunDeliveries();
  const std::size_t atOnce = ran.size();
  EXPECT_GE(atOnce, 2u);
  EXPECT_LT(atOnce, static_cast<std::size_t>(kChain));
  EXPECT_TRUE(g_main_context_pending(nullptr));
  TurnUntilIdle();
  std::vector<std::string> expected;
  for (int step = 0; step < kChain; ++step) expected.push_back(std::to_string(step));
  EXPECT_EQ(ran, expected);
}

TEST_F(WebKitGtkPostedTasks, NothingRunsWhilePostedTasksAreRunning) {
  // From inside a posted task (a nested loop in it, or a callback of WebKit
  // that it caused), the deliveries wait for the task to end.
  engine.Post([&] {
    ran.push_back("task");
    engine.PostDelivery(Note("delivery"));
    engine.RunDeliveries();
    ran.push_back("task ends");
  });
  TurnUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"task", "task ends", "delivery"}));
}

TEST_F(WebKitGtkPostedTasks, ANestedLoopInsideADeliveryNeitherRunsPostedTasksNorSpins) {
  int nestedTurns = -1;
  engine.PostDelivery([&] {
    ran.push_back("delivery");
    engine.Post(Note("task"));
    engine.PostDelivery(Note("later delivery"));
    // A modal loop inside the delivery: what it posted waits, and the loop
    // comes to rest instead of turning for the waiting tasks forever.
    nestedTurns = TurnUntilIdle();
    ran.push_back("delivery ends");
  });
  engine.RunDeliveries();
  EXPECT_LT(nestedTurns, 100);
  EXPECT_EQ(ran, (std::vector<std::string>{"delivery", "delivery ends"}));
  TurnUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"delivery", "delivery ends", "task", "later delivery"}));
}

}  // namespace
}  // namespace quorel::runtime::webkitgtk
