// The query dispatcher: which command each request reaches, the log line every request
// writes, and the answer when Steam is absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/QueryCommands.h"
#include "common/StartsWith.h"
#include "support/SystemTestSupport.h"

namespace {

using systest::Dispatch;
using systest::Dispatched;
using systest::FakeSteam;

TEST(BridgeQueryDispatcherTest, EachPrefixReachesItsCommandAndAnythingElseIsLeftToTheRouter) {
  struct Case {
    std::string request;
    // The first Steam call the command makes; empty: the request is not taken.
    std::string firstCall;
  };
  const Case cases[] = {
      {"StorageGet k", "GetFileSize storek"},
      {"StorageGet ", "GetFileSize store"},
      {"StorageSet k v", "FileWrite storek"},
      {"StorageRemove k", "FileDelete storek"},
      {"GetAchieved ", "IsAPICallCompleted 41"},
      {"GetAchieved x", "IsAPICallCompleted 41"},
      {"Achieve WIN", "SetAchievement WIN"},
      {"StorageSet \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xd0\xb7",
       "FileWrite store\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87"},
      {"StorageGet", ""},
      {"GetAchieved", ""},
      {"Achieve", ""},
      {"storageget k", ""},
      {" StorageGet k", ""},
      {"STORAGESET k v", ""},
      {"StorageGetk", ""},
      {"", ""},
      {"Bogus", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.request + "\"");
    FakeSteam steam;
    CefRefPtr<BrowserClient> client = new BrowserClient();
    steam.calls.clear();  // the stats request made at construction
    const Dispatched d = Dispatch(*client, c.request);
    EXPECT_EQ(d.output, "OnQuery " + c.request + "\n");
    if (c.firstCall.empty()) {
      EXPECT_FALSE(d.handled);
      EXPECT_TRUE(d.answers.empty());
      EXPECT_TRUE(steam.calls.empty());
    } else {
      EXPECT_TRUE(d.handled);
      EXPECT_EQ(d.answers.size(), 1u);
      ASSERT_FALSE(steam.calls.empty());
      EXPECT_EQ(steam.calls.front(), c.firstCall);
    }
  }
}

// The first prefix that matches wins, so the table's order is the protocol's: a command whose
// prefix began with an earlier one's could never be reached.
TEST(BridgeQueryDispatcherTest, CommandsAreTriedInTheProtocolsOrderAndNoneHidesALaterOne) {
  std::vector<std::string> prefixes;
  for (const query::Command& command : query::Commands()) prefixes.emplace_back(command.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"StorageGet ", "StorageSet ", "StorageRemove ",
                                                "GetAchieved ", "Achieve "}));
  for (size_t later = 0; later < prefixes.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      EXPECT_FALSE(StartsWith(prefixes[later], prefixes[earlier]))
          << "\"" << prefixes[later] << "\" is hidden by \"" << prefixes[earlier] << "\"";
    }
  }
}

TEST(BridgeQueryDispatcherTest, ARequestHoldingANulByteIsLoggedUpToItOnALineOfItsOwn) {
  FakeSteam steam;
  CefRefPtr<BrowserClient> client = new BrowserClient();
  const Dispatched d = Dispatch(*client, std::string("Achieve a\0b", 11));
  // The log line ends at the NUL; the command's own refusal follows on a line of its own.
  EXPECT_EQ(d.output,
            "OnQuery Achieve a\n"
            "WinQuorel Achieve error: the name holds a NUL byte; not unlocked\n");
  EXPECT_TRUE(d.handled);
  EXPECT_EQ(d.answers.size(), 1u);
}

TEST(BridgeQueryDispatcherTest, WithoutSteamEveryCommandAnswersNotAvailableBeforeLookingAtIt) {
  FakeSteam steam;
  steam.RemoveAll();
  CefRefPtr<BrowserClient> client = new BrowserClient();
  for (const char* request : {"StorageGet k", "StorageSet k v", "StorageSet k", "StorageRemove k",
                              "GetAchieved ", "Achieve WIN", "Achieve "}) {
    SCOPED_TRACE(request);
    const Dispatched d = Dispatch(*client, request);
    EXPECT_TRUE(d.handled);
    EXPECT_EQ(d.answers, std::vector<systest::Answer>{systest::Failure(0, "Steam not available")});
  }
  EXPECT_TRUE(steam.calls.empty());
}

TEST(BridgeQueryDispatcherTest, AchievementsNeedTheUserAndUtilitiesToo) {
  for (int missing = 0; missing < 2; ++missing) {
    FakeSteam steam;
    CefRefPtr<BrowserClient> client = new BrowserClient();
    (missing == 0 ? steam.withUser : steam.withUtils) = false;
    EXPECT_EQ(systest::Ask(*client, "GetAchieved "), systest::Failure(0, "Steam not available"))
        << (missing == 0 ? "no user" : "no utilities");
  }
}

}  // namespace
