// The achievement commands against a scripted Steam: the polling of the stats request made
// at construction, the list of unlocked achievements and the unlocking itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SystemTestSupport.h"

namespace {

using systest::Answer;
using systest::Ask;
using systest::Failure;
using systest::Success;
using Achievement = systest::FakeUserStats::Achievement;

// Answers are compared whole, code and text, so a change of wording in the bridge has to be
// repeated here. Waiting, restarting and a failed unlock share code 1 and differ by their text; a
// failed stats request answers with code 2.
const Answer kWaiting = Failure(1, "Waiting for achievements. Call again later.");
const Answer kRestarted = Failure(1, "Restarted achievement request. Call again later.");
const Answer kSetFailed = Failure(1, "Steam SetAchievement failed; check the logs");

class BridgeAchievementsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty call log and
  // its first stats request gets handle 41.
  systest::FakeSteam steam_;
};

TEST_F(BridgeAchievementsTest, TheRequestIsPolledUntilItCompletesAndRestartedAfterAFailure) {
  steam_.userStats.achievements = {{"A", true}, {"B", false}, {"C", true}};
  CefRefPtr<BrowserClient> client = new BrowserClient();
  ASSERT_EQ(client->StatsRequestCall(), 41u);

  // The fake's request starts out not completed, so this ask polls handle 41 and reports waiting.
  EXPECT_EQ(Ask(*client, "GetAchieved "), kWaiting);
  steam_.utils.completed = true;
  EXPECT_EQ(Ask(*client, "GetAchieved "), Success("['A','C']"));
  // A finished request keeps its handle: asking again polls 41 once more and rebuilds the list,
  // with no new request.
  EXPECT_EQ(Ask(*client, "GetAchieved "), Success("['A','C']"));

  // `completed` stays true here: a failed call is one that has completed with the failure flag
  // set.
  steam_.utils.failed = true;
  steam_.utils.reason = k_ESteamAPICallFailureNetworkFailure;
  EXPECT_EQ(Ask(*client, "GetAchieved "), Failure(2, "Failed to load achievements, steam error 1"));
  // Reporting the failure drops the handle to 0, which makes the next ask start a new request
  // instead of polling the failed one again.
  EXPECT_EQ(client->StatsRequestCall(), 0u);
  // The fake still says completed and failed, yet the answer is the restart: the ask that sends a
  // request does not poll it.
  EXPECT_EQ(Ask(*client, "GetAchieved "), kRestarted);
  EXPECT_EQ(client->StatsRequestCall(), 42u);
  steam_.utils.completed = false;
  steam_.utils.failed = false;
  EXPECT_EQ(Ask(*client, "GetAchieved "), kWaiting);

  // Four polls of 41 match the four asks before the restart (waiting, list, list, failure). The
  // reason is fetched after the failed poll alone, and 42 is first polled by the last ask.
  EXPECT_EQ(steam_.calls, (std::vector<std::string>{
                              "RequestUserStats 76561197960287930",
                              "IsAPICallCompleted 41",
                              "IsAPICallCompleted 41",
                              "IsAPICallCompleted 41",
                              "IsAPICallCompleted 41",
                              "GetAPICallFailureReason 41",
                              "RequestUserStats 76561197960287930",
                              "IsAPICallCompleted 42",
                          }));
}

TEST_F(BridgeAchievementsTest, AFailureReasonBelowZeroKeepsItsSign) {
  CefRefPtr<BrowserClient> client = new BrowserClient();
  steam_.utils.completed = true;
  steam_.utils.failed = true;
  // This constant is -1 in the Steam API; printed as an unsigned 32-bit number it would read
  // 4294967295.
  steam_.utils.reason = k_ESteamAPICallFailureNone;
  EXPECT_EQ(Ask(*client, "GetAchieved "),
            Failure(2, "Failed to load achievements, steam error -1"));
}

TEST_F(BridgeAchievementsTest, WithoutStatsAtConstructionTheFirstAskRestartsTheRequest) {
  // Must be set before the client is built, because the constructor is what sends the first
  // request.
  steam_.withUserStats = false;
  CefRefPtr<BrowserClient> client = new BrowserClient();
  EXPECT_EQ(client->StatsRequestCall(), 0u);
  steam_.withUserStats = true;
  EXPECT_EQ(Ask(*client, "GetAchieved "), kRestarted);
  // Handle 41, the first one given out, shows that construction sent no request.
  EXPECT_EQ(client->StatsRequestCall(), 41u);
}

TEST_F(BridgeAchievementsTest, TheListNamesEveryUnlockedReadableAchievementInIndexOrder) {
  struct Case {
    std::vector<Achievement> achievements;
    std::string list;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{{"A", false}, {"B", false}}, "[]"},
      {{{"A", true}}, "['A']"},
      {{{"A", true}, {"B", false}, {"C", true}, {"D", false}}, "['A','C']"},
      {{{"B", false}, {"A", true}, {"C", true}}, "['A','C']"},
      {{{"A", true, false}, {"B", true}}, "['B']"},        // A's state is unreadable
      {{{"A", true, true, false}, {"B", true}}, "['B']"},  // A has no name
      {{{"FIRST_ROOM", true}, {"ENDING_2", true}}, "['FIRST_ROOM','ENDING_2']"},
  };
  steam_.utils.completed = true;
  for (const Case& c : cases) {
    // Some cases expect the same list, so the trace alone does not tell those apart.
    SCOPED_TRACE(c.list);
    steam_.userStats.achievements = c.achievements;
    CefRefPtr<BrowserClient> client = new BrowserClient();
    EXPECT_EQ(Ask(*client, "GetAchieved "), Success(c.list));
  }
}

TEST_F(BridgeAchievementsTest, EachUnlockIsStoredOnceAndARefusedUnlockIsNeverStored) {
  CefRefPtr<BrowserClient> client = new BrowserClient();
  // Drops the stats request logged by the constructor, leaving just the unlock calls to compare.
  steam_.calls.clear();
  EXPECT_EQ(Ask(*client, "Achieve A"), Success(""));
  EXPECT_EQ(Ask(*client, "Achieve ENDING_2"), Success(""));
  steam_.userStats.setResult = false;
  EXPECT_EQ(Ask(*client, "Achieve UNKNOWN"), kSetFailed);
  steam_.userStats.setResult = true;
  // Now the set succeeds and the store fails. The reply is the same as for a refused set, but the
  // log shows StoreStats was tried.
  steam_.userStats.storeResult = false;
  EXPECT_EQ(Ask(*client, "Achieve B"), kSetFailed);
  EXPECT_EQ(steam_.calls, (std::vector<std::string>{
                              "SetAchievement A",
                              "StoreStats",
                              "SetAchievement ENDING_2",
                              "StoreStats",
                              "SetAchievement UNKNOWN",
                              "SetAchievement B",
                              "StoreStats",
                          }));
}

// Steam takes names NUL-terminated: "A\0B" would unlock A. Such a name is refused, with a
// line, as keys holding a NUL are.
TEST_F(BridgeAchievementsTest, ANameHoldingANulByteIsRefusedAndUnlocksNothing) {
  CefRefPtr<BrowserClient> client = new BrowserClient();
  steam_.calls.clear();
  // The explicit lengths keep the NUL bytes, at which a plain literal would end: "ENDING_2\0" is 8
  // characters plus the NUL, 9 in all.
  for (const std::string& name :
       {std::string("A\0B", 3), std::string("\0", 1), std::string("ENDING_2\0", 9)}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const systest::Dispatched d = systest::Dispatch(*client, "Achieve " + name);
    EXPECT_EQ(d.answers, std::vector<Answer>{kSetFailed});
    EXPECT_NE(d.output.find("WinQuorel Achieve error: the name holds a NUL byte; not unlocked\n"),
              std::string::npos)
        << d.output;
  }
  // The log was cleared before the loop, so this covers all three names: neither a set nor a store
  // reached Steam.
  EXPECT_EQ(steam_.calls, std::vector<std::string>{});
  EXPECT_EQ(Ask(*client, "Achieve A"), Success(""));
}

// "Achieve " with nothing after it asks Steam to set the empty name, and Steam's answer
// decides the reply as for any other name.
TEST_F(BridgeAchievementsTest, AnEmptyNameGoesToSteamAsIs) {
  CefRefPtr<BrowserClient> client = new BrowserClient();
  steam_.calls.clear();
  EXPECT_EQ(Ask(*client, "Achieve "), Success(""));
  // The blank after SetAchievement is the fake's separator, followed by the empty name.
  EXPECT_EQ(steam_.calls, (std::vector<std::string>{"SetAchievement ", "StoreStats"}));
  steam_.calls.clear();
  steam_.userStats.setResult = false;
  EXPECT_EQ(Ask(*client, "Achieve "), kSetFailed);
  EXPECT_EQ(steam_.calls, std::vector<std::string>{"SetAchievement "});
}

}  // namespace
