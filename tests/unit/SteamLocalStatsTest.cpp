// Achievements, the stats request, the overlay corner and crash reports of the local
// emulation.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SteamTestSupport.h"
#include "local/LocalBackend.h"

namespace quorel::steam {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LocalRootScope;
using testing::ReadFileText;
using testing::ScopedEnv;
using testing::WriteFileText;

// Reads the names by index from 0 up to GetNumAchievements, so the result keeps the backend's own
// order. A null name inside that range becomes the text "(null)", because a std::string must not
// be built from a null pointer; the list comparison then fails readably instead of crashing.
std::vector<std::string> AchievementNames(ISteamUserStats& stats) {
  std::vector<std::string> names;
  for (uint32 i = 0; i < stats.GetNumAchievements(); ++i) {
    const char* name = stats.GetAchievementName(i);
    names.push_back(name != nullptr ? name : "(null)");
  }
  return names;
}

TEST(LocalAchievementsTest, ListInTheRootDefinesTheAchievementsInFileOrder) {
  LocalRootScope scope;
  // Every line here has its own irregularity: CRLF endings, blank lines, spaces around ACH_SECOND,
  // a repeated ACH_FIRST and a last line with no newline. Three names are left, each at the place
  // where it first appeared.
  WriteFileText(scope.root() / "achievements.txt",
                "ACH_FIRST\r\n\r\n  ACH_SECOND \n\nACH_FIRST\nACH_THIRD");
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamUserStats& stats = *backend.UserStats();
  EXPECT_THAT(AchievementNames(stats), ElementsAre("ACH_FIRST", "ACH_SECOND", "ACH_THIRD"));
  // Index 3 is the first one past the three names. 0xFFFFFFFF is the largest uint32 and would be
  // -1 if the bound were checked as a signed number.
  EXPECT_EQ(stats.GetAchievementName(3), nullptr);
  EXPECT_EQ(stats.GetAchievementName(0xFFFFFFFFu), nullptr);
}

TEST(LocalAchievementsTest, ANameThatIsNoApiNameIsRefusedWithALineAndTheOthersLoad) {
  LocalRootScope scope;
  // Of the eight lines, the three made up of ASCII letters, digits and underscores load, lower
  // case included. An apostrophe, a space, a quote, a dash and a non-ASCII letter each get their
  // line refused.
  WriteFileText(scope.root() / "achievements.txt",
                "ACH_OK\nACH_IT'S\nACH 2\nach_lower_9\nACH\"Q\nACH-DASH\n\xc3\x84"
                "CH\nACH_LAST\n");
  ::testing::internal::CaptureStderr();
  // Capture spans the constructor alone, so the list has to be read and its bad lines reported
  // there, before UserStats is first asked for.
  LocalBackend backend(LocalSettings::FromEnvironment());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(AchievementNames(*backend.UserStats()),
              ElementsAre("ACH_OK", "ach_lower_9", "ACH_LAST"));
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < diagnostics.size(); start = end + 1) {
    end = diagnostics.find('\n', start);
    lines.push_back(diagnostics.substr(start, end - start));
  }
  // "\xc3\x84" "CH" is two literals so that the hex escape stops before the C.
  const char* refused[] = {"ACH_IT'S", "ACH 2", "ACH\"Q", "ACH-DASH",
                           ("\xc3\x84"
                            "CH")};
  // This has to stop the test on a mismatch, as the loop below uses one index for both lists.
  // Equal positions also mean that the refusals are reported in file order.
  ASSERT_EQ(lines.size(), std::size(refused)) << diagnostics;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith("Steam: "));
    EXPECT_THAT(lines[i], HasSubstr("achievements.txt"));
    // The name is searched together with its surrounding quotes, so it must be reported whole and
    // unchanged: ACH"Q appears as "ACH"Q", with the inner quote not escaped.
    EXPECT_THAT(lines[i], HasSubstr(std::string("\"") + refused[i] + "\""));
  }
  bool achieved = true;
  // A refused name is not defined at all, while ACH_LAST, which follows all the bad lines, still
  // is.
  EXPECT_FALSE(backend.UserStats()->SetAchievement("ACH_IT'S"));
  EXPECT_TRUE(backend.UserStats()->GetAchievement("ACH_LAST", &achieved));
}

TEST(LocalAchievementsTest, WithoutAListInTheRootTheBuildsListApplies) {
  LocalRootScope scope;
  // The build embeds this file; read it here independently to compare.
  std::vector<std::string> expected;
  std::string text = ReadFileText(QUOREL_ACHIEVEMENTS_FILE_PATH);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text. For "A\nB" the second search
    // finds nothing, end becomes 3 and start becomes 4, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) expected.push_back(line);
    start = end + 1;
  }
  // With nothing expected, the comparison below would pass on two empty lists and prove nothing.
  if (expected.empty()) GTEST_SKIP() << "the build's achievement list is empty";

  LocalBackend backend(LocalSettings::FromEnvironment());
  EXPECT_EQ(AchievementNames(*backend.UserStats()), expected);
}

// Gives each unlock test a root that already defines three achievements. Members are initialised
// before the constructor body runs, so scope_ exists by the time the list is written into its
// root, and the list is there before a test builds its backend.
class LocalUnlockTest : public ::testing::Test {
 protected:
  LocalUnlockTest() { WriteFileText(scope_.root() / "achievements.txt", "ACH_A\nACH_B\nACH_C\n"); }
  LocalRootScope scope_;
};

TEST_F(LocalUnlockTest, UnknownNamesAreRefusedAndChangeNothing) {
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamUserStats& stats = *backend.UserStats();
  bool achieved = true;
  // Names must match exactly: another letter case or a trailing space makes a name unknown. Spaces
  // are trimmed when the list file is read, not when a caller passes a name.
  for (const char* name : {"ACH_D", "", "ach_a", "ACH_A ", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(stats.SetAchievement(name)) << (name ? name : "null");
    EXPECT_FALSE(stats.GetAchievement(name, &achieved)) << (name ? name : "null");
  }
  EXPECT_FALSE(stats.GetAchievement("ACH_A", nullptr));
  // ACH_A is still locked, so the near misses "ach_a" and "ACH_A " did not unlock it.
  ASSERT_TRUE(stats.GetAchievement("ACH_A", &achieved));
  EXPECT_FALSE(achieved);
}

TEST_F(LocalUnlockTest, StoredUnlocksSurviveIntoANewBackend) {
  {
    // This backend is destroyed at the end of the block, so the one opened later can learn of the
    // unlocks from the stored file only.
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamUserStats& stats = *backend.UserStats();
    // The unlocks are made out of list order and ACH_A is set twice. Setting it again still
    // succeeds, and the stored file holds each name once, in the order of the achievement list.
    ASSERT_TRUE(stats.SetAchievement("ACH_C"));
    ASSERT_TRUE(stats.SetAchievement("ACH_A"));
    ASSERT_TRUE(stats.SetAchievement("ACH_A"));
    bool achieved = false;
    // An unlock can be read back at once, before StoreStats has written it.
    ASSERT_TRUE(stats.GetAchievement("ACH_C", &achieved));
    EXPECT_TRUE(achieved);
    ASSERT_TRUE(stats.StoreStats());
  }
  EXPECT_EQ(ReadFileText(scope_.root() / "achievements-unlocked.txt"), "ACH_A\nACH_C\n");

  LocalBackend reopened(LocalSettings::FromEnvironment());
  ISteamUserStats& stats = *reopened.UserStats();
  std::vector<bool> held;
  for (const char* name : {"ACH_A", "ACH_B", "ACH_C"}) {
    bool achieved = false;
    EXPECT_TRUE(stats.GetAchievement(name, &achieved));
    held.push_back(achieved);
  }
  EXPECT_THAT(held, ElementsAre(true, false, true));
}

TEST_F(LocalUnlockTest, UnlocksOfNamesNoLongerDefinedAreDropped) {
  // ACH_GONE is not in the fixture's list, and the CRLF endings must not become part of the names:
  // "ACH_B\r" would match nothing.
  WriteFileText(scope_.root() / "achievements-unlocked.txt", "ACH_GONE\r\nACH_B\r\n");
  LocalBackend backend(LocalSettings::FromEnvironment());
  bool achieved = false;
  ASSERT_TRUE(backend.UserStats()->GetAchievement("ACH_B", &achieved));
  EXPECT_TRUE(achieved);
  // No achievement was set in this session, yet the store rewrites the file: the undefined name
  // goes and the line endings become plain newlines.
  ASSERT_TRUE(backend.UserStats()->StoreStats());
  EXPECT_EQ(ReadFileText(scope_.root() / "achievements-unlocked.txt"), "ACH_B\n");
}

TEST(LocalStatsRequestTest, WithNoDelayTheRequestCompletesAtOnceWithoutFailure) {
  LocalRootScope scope;
  ScopedEnv delay("QUOREL_STEAM_STATS_DELAY_MS", "0");
  ScopedEnv fail("QUOREL_STEAM_STATS_FAIL", nullptr);
  LocalBackend backend(LocalSettings::FromEnvironment());
  // The user's own id and a foreign one are both accepted, and each request gets a handle of its
  // own.
  const SteamAPICall_t first = backend.UserStats()->RequestUserStats(backend.User()->GetSteamID());
  const SteamAPICall_t second = backend.UserStats()->RequestUserStats(CSteamID(1));
  EXPECT_NE(first, k_uAPICallInvalid);
  EXPECT_NE(second, k_uAPICallInvalid);
  EXPECT_NE(first, second);
  // Starts as true, so the check below passes only if the call itself writes false.
  bool failed = true;
  EXPECT_TRUE(backend.Utils()->IsAPICallCompleted(first, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(backend.Utils()->GetAPICallFailureReason(first), k_ESteamAPICallFailureNone);
}

TEST(LocalStatsRequestTest, WithALongDelayTheRequestIsStillPending) {
  LocalRootScope scope;
  // One hour in milliseconds, far longer than the test runs. The failure set on the next line must
  // stay hidden while the request is pending: the flag is false and the reason is None.
  ScopedEnv delay("QUOREL_STEAM_STATS_DELAY_MS", "3600000");
  ScopedEnv fail("QUOREL_STEAM_STATS_FAIL", "1");
  LocalBackend backend(LocalSettings::FromEnvironment());
  const SteamAPICall_t call = backend.UserStats()->RequestUserStats(CSteamID(1));
  bool failed = true;
  EXPECT_FALSE(backend.Utils()->IsAPICallCompleted(call, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(backend.Utils()->GetAPICallFailureReason(call), k_ESteamAPICallFailureNone);
}

TEST(LocalStatsRequestTest, AConfiguredFailureCompletesTheRequestAsFailedWithThatReason) {
  LocalRootScope scope;
  ScopedEnv delay("QUOREL_STEAM_STATS_DELAY_MS", "0");
  // SteamGone has the value 0, so a setting of "0" must count as a configured failure and not as
  // none. InvalidHandle is left out, as it is the answer for handles the backend does not know.
  for (const ESteamAPICallFailure reason :
       {k_ESteamAPICallFailureSteamGone, k_ESteamAPICallFailureNetworkFailure,
        k_ESteamAPICallFailureMismatchedCallback}) {
    ScopedEnv fail("QUOREL_STEAM_STATS_FAIL", std::to_string(int(reason)).c_str());
    // Built inside the loop because the settings are read from the environment when the backend is
    // made; one built earlier would keep the earlier reason.
    LocalBackend backend(LocalSettings::FromEnvironment());
    const SteamAPICall_t call = backend.UserStats()->RequestUserStats(CSteamID(1));
    bool failed = false;
    EXPECT_TRUE(backend.Utils()->IsAPICallCompleted(call, &failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(backend.Utils()->GetAPICallFailureReason(call), reason);
  }
}

TEST(LocalStatsRequestTest, UnknownHandlesAreNeverCompletedAndInvalid) {
  LocalRootScope scope;
  ScopedEnv delay("QUOREL_STEAM_STATS_DELAY_MS", "0");
  LocalBackend backend(LocalSettings::FromEnvironment());
  const SteamAPICall_t call = backend.UserStats()->RequestUserStats(CSteamID(1));
  // With no delay the real handle is already complete, so a false here comes from the handle being
  // unknown and not from waiting. call + 1 is a neighbour that has not been handed out, and ~call
  // differs in all bits.
  for (const SteamAPICall_t unknown : {k_uAPICallInvalid, call + 1, ~call}) {
    bool failed = false;
    EXPECT_FALSE(backend.Utils()->IsAPICallCompleted(unknown, &failed));
    EXPECT_EQ(backend.Utils()->GetAPICallFailureReason(unknown),
              k_ESteamAPICallFailureInvalidHandle);
  }
}

TEST(LocalSettingsTest, NumbersFromTheEnvironmentAreTakenOnlyWhenWellFormed) {
  struct Case {
    const char* delay;
    const char* failure;
    long long expectedDelay;
    std::optional<int> expectedFailure;
  };
  // The defaults are 200 ms and no failure. A value counts only if the whole text is a number in
  // range: "12ms" and "3y" have trailing letters, "-5" and "-1" are negative, and the twenty nines
  // do not fit 64 bits. Each variable is judged alone, so the last row falls back to 200 but still
  // takes failure 0.
  const Case cases[] = {
      {nullptr, nullptr, 200, std::nullopt}, {"0", "2", 0, 2},
      {"1500", "-1", 1500, std::nullopt},    {"abc", "x", 200, std::nullopt},
      {"-5", "3y", 200, std::nullopt},       {"12ms", "", 200, std::nullopt},
      {"99999999999999999999", "0", 200, 0},
  };
  for (const Case& c : cases) {
    ScopedEnv delay("QUOREL_STEAM_STATS_DELAY_MS", c.delay);
    ScopedEnv fail("QUOREL_STEAM_STATS_FAIL", c.failure);
    const LocalSettings settings = LocalSettings::FromEnvironment();
    EXPECT_EQ(settings.statsDelay.count(), c.expectedDelay) << (c.delay ? c.delay : "unset");
    EXPECT_EQ(settings.statsFailure, c.expectedFailure) << (c.failure ? c.failure : "unset");
  }
}

TEST(LocalSettingsTest, TheRootComesFromTheFirstVariableThatIsSet) {
  struct Case {
    const char* dir;
    const char* dataHome;
    const char* home;
    const char* expected;
  };
#ifdef _WIN32
  // Windows: QUOREL_STEAM_DIR, else the user's local application data; XDG and HOME count
  // for nothing there.
  const char* localAppData = std::getenv("LOCALAPPDATA");
  // Stops the test here, since a path must not be built from a null pointer.
  ASSERT_NE(localAppData, nullptr);
  // The table below keeps pointers into this string, so it has to outlive the loop.
  const std::string appData = (std::filesystem::path(localAppData) / "thornvale").string();
  const Case cases[] = {
      {"/r/steam", "/d", "/h", "/r/steam"},
      {nullptr, "/d", "/h", appData.c_str()},
      {"", "", "/h", appData.c_str()},
      {nullptr, nullptr, nullptr, appData.c_str()},
  };
#else
  // The first variable is taken as it stands, while the other two get a subfolder appended. An
  // empty value counts as unset, and a relative XDG_DATA_HOME is passed over in favour of HOME.
  // With none of them set the root is an empty path.
  const Case cases[] = {
      {"/r/steam", "/d", "/h", "/r/steam"},
      {nullptr, "/d", "/h", "/d/thornvale"},
      {"", "", "/h", "/h/.local/share/thornvale"},
      {nullptr, "relative", "/h", "/h/.local/share/thornvale"},
      {nullptr, nullptr, nullptr, ""},
  };
#endif
  for (const Case& c : cases) {
    ScopedEnv dir("QUOREL_STEAM_DIR", c.dir);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(LocalRootFromEnvironment(), std::filesystem::path(c.expected));
  }
}

#ifdef _WIN32
// The local application-data folder is the environment's LOCALAPPDATA, which every process
// reads at start-up without loading the shell library; the shell's known folder (here the
// same folder Wine's environment names) serves when it names no absolute folder.
TEST(LocalSettingsTest, OnWindowsTheLocalApplicationDataFolderComesFromTheEnvironment) {
  const char* localAppData = std::getenv("LOCALAPPDATA");
  ASSERT_NE(localAppData, nullptr);
  // Worked out before the loop changes LOCALAPPDATA, so it holds the machine's real folder, which
  // the relative and unset rows must fall back to.
  const std::filesystem::path known = std::filesystem::path(localAppData) / "thornvale";
  struct Case {
    const char* localAppData;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"C:\\elsewhere\\local", "C:\\elsewhere\\local\\thornvale"},
      {"relative\\local", known},
      {nullptr, known},
  };
  // This variable comes before the application-data folder, so if it were set it would decide each
  // row.
  ScopedEnv dir("QUOREL_STEAM_DIR", nullptr);
  for (const Case& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.localAppData);
    EXPECT_EQ(LocalRootFromEnvironment(), c.expected)
        << (c.localAppData ? c.localAppData : "unset");
  }
}
#endif

TEST(LocalBackendTest, TheOverlayCornerIsRecordedAndTheUserIdIsFixed) {
  LocalRootScope scope;
  LocalBackend backend(LocalSettings::FromEnvironment());
  EXPECT_EQ(backend.overlayPosition(), std::nullopt);
  backend.Utils()->SetOverlayNotificationPosition(k_EPositionTopRight);
  EXPECT_EQ(backend.overlayPosition(), k_EPositionTopRight);
  EXPECT_EQ(backend.User()->GetSteamID(), CSteamID(LocalUser::kSteamId));
  // A second backend gives the same id, so the id does not depend on the instance.
  EXPECT_EQ(LocalBackend(LocalSettings::FromEnvironment()).User()->GetSteamID(),
            backend.User()->GetSteamID());
}

TEST(LocalBackendTest, WriteMiniDumpPutsOneReportPerCallInDumps) {
  LocalRootScope scope;
  LocalBackend backend(LocalSettings::FromEnvironment());
  ASSERT_TRUE(backend.Init());
  // Null exception information is accepted, and so is a code of 0. Two calls in quick succession
  // from one process must still end up in two files.
  backend.WriteMiniDump(0xC0000005u, nullptr, 1);
  backend.WriteMiniDump(0, nullptr, 42);
  const auto files = testing::FilesBelow(scope.root());
  ASSERT_EQ(files.size(), 2u);
  std::string reports;
  for (const auto& file : files) {
    EXPECT_EQ(*file.begin(), "dumps");
#ifdef _WIN32
    // Minidumps, whose comment stream holds the code and build id. (GoogleTest's own
    // regular expressions there know \d, not brackets.)
    EXPECT_THAT(
        file.filename().string(),
        ::testing::MatchesRegex("crash-\\d+-" + std::to_string(::getpid()) + "-\\d+\\.dmp"));
#else
    EXPECT_THAT(
        file.filename().string(),
        ::testing::MatchesRegex("crash-[0-9]+-" + std::to_string(::getpid()) + "-[0-9]+\\.txt"));
#endif
    // The reports are joined before they are checked, so the order in which the files are listed
    // does not matter.
    reports += ReadFileText(scope.root() / file);
  }
  EXPECT_THAT(reports, HasSubstr("exception code: 0xc0000005\nbuild id: 1\n"));
  EXPECT_THAT(reports, HasSubstr("exception code: 0x0\nbuild id: 42\n"));
#ifdef _WIN32
  // The dump's module list names this test program (in UTF-16).
  const std::string name = "steam_tests.exe";
  std::string wide;
  // Each ASCII character followed by a zero byte is its little-endian UTF-16 form.
  for (char c : name) wide += std::string{c, '\0'};
  EXPECT_THAT(reports, HasSubstr(wide));
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // first report begins with the minidump signature.
  EXPECT_EQ(reports.rfind("MDMP", 0), 0u);
#else
  EXPECT_THAT(reports, HasSubstr("backtrace:\n"));
  // backtrace_symbols_fd names this test program among the frames.
  EXPECT_THAT(reports, HasSubstr("steam_tests"));
#endif
}

}  // namespace
}  // namespace quorel::steam
