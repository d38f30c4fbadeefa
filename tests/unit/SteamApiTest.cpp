// Start-up of the Steam layer: the choice of backend, what the accessors answer, and where
// crash reports go.
#include <csignal>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BackendSelection.h"
#include "SteamTestSupport.h"
#include "local/LocalBackend.h"
#include "steam/steam_api.h"
#include "steam/steam_backend.h"
#include "steam/steam_crash_reports.h"

namespace quorel::steam {
namespace {

using ::testing::HasSubstr;
using testing::LocalRootScope;
using ::testing::Return;
using testing::ScopedEnv;

// Stops at the first accessor that answers, so a false result proves only that at least one of the
// four interfaces is there, while true covers all four.
bool AllAccessorsNull() {
  return SteamUser() == nullptr && SteamUserStats() == nullptr && SteamUtils() == nullptr &&
         SteamRemoteStorage() == nullptr;
}

// Stands in for a whole backend. A method called without an expectation gives gMock's default,
// false or null, so each test states the answers it relies on.
class MockBackend : public Backend {
 public:
  MOCK_METHOD(bool, Init, (), (override));
  MOCK_METHOD(ISteamUser*, User, (), (override));
  MOCK_METHOD(ISteamUserStats*, UserStats, (), (override));
  MOCK_METHOD(ISteamUtils*, Utils, (), (override));
  MOCK_METHOD(ISteamRemoteStorage*, RemoteStorage, (), (override));
  MOCK_METHOD(void, WriteMiniDump, (uint32, void*, uint32), (override));
};

// Every test leaves the layer as it found it: no test backend, nothing started.
class SteamApiTest : public ::testing::Test {
 protected:
  // Runs after the test's own locals are gone, so its environment settings are already restored,
  // but before scope_ is destroyed, so the temporary root still stands. The test backend goes
  // first: while one is set, SteamAPI_Init asks that backend instead of reading QUOREL_STEAM. The
  // start with "off" then fails on purpose, which drops any backend the test had started.
  ~SteamApiTest() override {
    SetBackendForTesting(nullptr);
    ScopedEnv off("QUOREL_STEAM", "off");
    ::testing::internal::CaptureStderr();
    SteamAPI_Init();
    ::testing::internal::GetCapturedStderr();
  }
  LocalRootScope scope_;
};

TEST(SteamBackendSelectionTest, TheSettingWinsAndWithoutItTheLibraryBesideTheProgramDecides) {
  testing::TempDir withLibrary;
  testing::WriteFileText(withLibrary.path() / SteamLibraryFileName(), "");
  testing::TempDir withoutLibrary;
  std::filesystem::create_directory(withoutLibrary.path() / "lib");  // a folder is no library

  struct Case {
    const char* setting;
    bool libraryBeside;
    BackendKind expected;
  };
  // Unset, the library decides; set, the value does. "local" wins over a library that is there,
  // and "steamworks" is chosen even without one, leaving the failure to start-up instead of
  // quietly falling back. Matching is exact: "LOCAL" is not "local" and gives kOff, as the unknown
  // "steam" does.
  const Case cases[] = {
      {nullptr, false, BackendKind::kLocal}, {nullptr, true, BackendKind::kSteamworks},
      {"", true, BackendKind::kSteamworks},  {"local", true, BackendKind::kLocal},
      {"off", true, BackendKind::kOff},      {"steamworks", false, BackendKind::kSteamworks},
      {"LOCAL", false, BackendKind::kOff},   {"steam", true, BackendKind::kOff},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const BackendKind kind =
        SelectBackend(c.setting, c.libraryBeside ? withLibrary.path() : withoutLibrary.path());
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kind, c.expected) << (c.setting ? c.setting : "unset") << " " << c.libraryBeside;
    // The null check comes first because a std::string cannot be built from a null pointer.
    if (c.setting != nullptr && std::string(c.setting) == "steam") {
      EXPECT_THAT(diagnostics, ::testing::StartsWith("Steam: "));
      EXPECT_THAT(diagnostics, HasSubstr("\"steam\""));
    }
  }
  // An empty folder path counts as a folder without the library.
  EXPECT_EQ(SelectBackend(nullptr, {}), BackendKind::kLocal);
}

TEST(SteamBackendSelectionTest, TheProgramsFolderIsFound) {
  // The expected file name is this test program's own, so renaming the test executable means
  // changing it here too.
  const std::filesystem::path dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "steam_tests.exe"));
#else
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "steam_tests"));
#endif
}

TEST(SteamApiStartTest, BeforeStartUpEveryAccessorAnswersNull) {
  // A fresh process, so no other test has started anything yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style runs the test binary anew, where a plain fork would inherit whatever
  // earlier tests had started. The child hands its answer back as its exit code, 0 when all four
  // accessors are null.
  EXPECT_EXIT(std::exit(AllAccessorsNull() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(SteamApiTest, OffFailsStartUpAndLeavesEveryAccessorNull) {
  {
    // A successful local start comes first, so that the later nulls show a failed start taking
    // down a running backend, not merely one that never ran. The inner block ends this setting
    // before "off" is set.
    ScopedEnv local("QUOREL_STEAM", "local");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(SteamAPI_Init());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(AllAccessorsNull());
  }
  ScopedEnv off("QUOREL_STEAM", "off");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("Steam: "));
  EXPECT_TRUE(AllAccessorsNull());
}

TEST_F(SteamApiTest, AnUnknownSettingIsReportedAndTreatedAsOff) {
  ScopedEnv setting("QUOREL_STEAM", "sometimes");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Steam: unknown QUOREL_STEAM"));
  EXPECT_TRUE(AllAccessorsNull());
}

TEST_F(SteamApiTest, WithoutASettingOrALibraryBesideTheProgramTheLocalEmulationRuns) {
  // A library in this folder would make the selection answer kSteamworks, and the test would no
  // longer be about the local emulation.
  ASSERT_FALSE(std::filesystem::exists(ExecutableDirectory() / SteamLibraryFileName()));
  ScopedEnv unset("QUOREL_STEAM", nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(SteamAPI_Init());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(AllAccessorsNull());
  ASSERT_TRUE(SteamRemoteStorage()->FileWrite("slot", "v", 1));
  EXPECT_EQ(testing::ReadFileText(scope_.root() / "cloud" / "slot"), "v");
  // Nothing is checked afterwards; the call only has to return.
  SteamUtils()->SetOverlayNotificationPosition(k_EPositionBottomLeft);
  EXPECT_EQ(SteamUser()->GetSteamID(), CSteamID(LocalUser::kSteamId));
}

TEST_F(SteamApiTest, SteamworksWithoutTheLibraryFailsStartUpAndSavesNothing) {
  if (testing::LibraryIsLoaded(SteamLibraryFileName())) {
    GTEST_SKIP() << "a Steam client library is loaded in this process";
  }
  ScopedEnv setting("QUOREL_STEAM", "steamworks");
  ScopedEnv searchPath("LD_LIBRARY_PATH", nullptr);
  ::testing::internal::CaptureStderr();
  const bool started = SteamAPI_Init();
  // The capture is ended before the skip below can leave the test, because the fixture's
  // destructor starts a capture of its own and gtest allows one at a time.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  if (started) GTEST_SKIP() << "this system has a Steam client library on its search path";
  EXPECT_TRUE(AllAccessorsNull());
  EXPECT_THAT(diagnostics, HasSubstr("Steam: Steam client library not loaded"));
  EXPECT_THAT(diagnostics, HasSubstr(SteamLibraryFileName()));
  // A failed Steamworks start must not slip into the local emulation, which would leave files
  // under this root.
  EXPECT_TRUE(testing::FilesBelow(scope_.root()).empty());
}

TEST_F(SteamApiTest, ATestBackendAnswersAtOnceAndItsStartUpDecidesAfterwards) {
  // Supplies real interface pointers for the mock to hand out, and is declared first so that it
  // outlives the mock.
  LocalBackend local(LocalSettings::FromEnvironment());
  MockBackend backend;
  EXPECT_CALL(backend, User()).WillRepeatedly(Return(local.User()));
  EXPECT_CALL(backend, UserStats()).WillRepeatedly(Return(local.UserStats()));
  EXPECT_CALL(backend, Utils()).WillRepeatedly(Return(nullptr));
  EXPECT_CALL(backend, RemoteStorage()).WillRepeatedly(Return(local.RemoteStorage()));
  // Expected exactly once. The three values differ, so swapped arguments would show, and the
  // made-up address is only compared, never read.
  EXPECT_CALL(backend, WriteMiniDump(7u, reinterpret_cast<void*>(0x10), 3u));

  SetBackendForTesting(&backend);
  EXPECT_EQ(SteamUser(), local.User());
  EXPECT_EQ(SteamUserStats(), local.UserStats());
  EXPECT_EQ(SteamUtils(), nullptr);  // an interface the backend lacks
  EXPECT_EQ(SteamRemoteStorage(), local.RemoteStorage());
  SteamAPI_WriteMiniDump(7, reinterpret_cast<void*>(0x10), 3);

  EXPECT_CALL(backend, Init()).WillOnce(Return(true)).WillOnce(Return(false));
  EXPECT_TRUE(SteamAPI_Init());
  EXPECT_EQ(SteamUser(), local.User());
  // The mock's second Init answers false. The accessors turn null although the mock is still set
  // and would still return its pointers, so the result of the last start decides.
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_TRUE(AllAccessorsNull());

  // Must happen before the mock goes out of scope, since the fixture's destructor runs later and
  // would otherwise start through a dead object.
  SetBackendForTesting(nullptr);
  EXPECT_TRUE(AllAccessorsNull());  // nothing was started the normal way
}

TEST_F(SteamApiTest, ClearingTheTestBackendBringsBackTheNormallyStartedOne) {
  ScopedEnv local("QUOREL_STEAM", "local");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(SteamAPI_Init());
  ::testing::internal::GetCapturedStderr();
  ISteamUser* normal = SteamUser();
  ASSERT_NE(normal, nullptr);
  MockBackend backend;
  // Null differs from the pointer kept in `normal`, so the two checks below can tell which backend
  // answered.
  EXPECT_CALL(backend, User()).WillRepeatedly(Return(nullptr));
  SetBackendForTesting(&backend);
  EXPECT_EQ(SteamUser(), nullptr);
  SetBackendForTesting(nullptr);
  // The same pointer as before, with no second SteamAPI_Init: the started backend was kept while
  // the mock covered it.
  EXPECT_EQ(SteamUser(), normal);
}

TEST_F(SteamApiTest, WithoutAStartedBackendCrashReportsGoToTheDefaultRoot) {
  ScopedEnv off("QUOREL_STEAM", "off");
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(SteamAPI_Init());
  ::testing::internal::GetCapturedStderr();
  SteamAPI_WriteMiniDump(0xDEAD, nullptr, 1);
  const auto files = testing::FilesBelow(scope_.root() / "dumps");
  // Has to stop the test on failure, because files[0] is read next. The report's name is not fixed
  // here, so the folder is listed to find it.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(testing::ReadFileText(scope_.root() / "dumps" / files[0]),
              HasSubstr("exception code: 0xdead\nbuild id: 1\n"));
}

// The entry point prepares the reports before anything else, so a fault before start-up is
// reported in the root the environment names.
TEST_F(SteamApiTest, PreparedBeforeStartUpCrashReportsGoToTheEnvironmentsRoot) {
  // No SteamAPI_Init comes before the write, so the root cannot come from a started backend.
  PrepareCrashReports();
  SteamAPI_WriteMiniDump(0xBEEF, nullptr, 1);
  const auto files = testing::FilesBelow(scope_.root() / "dumps");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(testing::ReadFileText(scope_.root() / "dumps" / files[0]),
              HasSubstr("exception code: 0xbeef\nbuild id: 1\n"));
}

// POSIX only: the reports are written from signal handlers there. (On Windows the crash
// hooks run as exception handlers; the whole-executable tests cover them.)
#ifndef _WIN32
void CrashHandler(int) {
  SteamAPI_WriteMiniDump(11, nullptr, 9);
}

TEST_F(SteamApiTest, WriteMiniDumpWorksFromASignalHandler) {
  ScopedEnv local("QUOREL_STEAM", "local");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(SteamAPI_Init());
  ::testing::internal::GetCapturedStderr();
  struct sigaction action {
  }, previous{};
  action.sa_handler = CrashHandler;
  // The old handler is kept in `previous` and put back after the raise. In the calling thread,
  // raise returns only once the handler has finished, so the report is complete when the files are
  // listed.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  ::raise(SIGUSR1);
  ::sigaction(SIGUSR1, &previous, nullptr);
  const auto files = testing::FilesBelow(scope_.root() / "dumps");
  ASSERT_EQ(files.size(), 1u);
  const std::string report = testing::ReadFileText(scope_.root() / "dumps" / files[0]);
  // The handler's 11 appears in hexadecimal as 0xb, while the build id 9 is printed as it is.
  EXPECT_THAT(report, HasSubstr("exception code: 0xb\nbuild id: 9\n"));
  // The backtrace reaches from the handler back into this test program.
  EXPECT_THAT(report, ::testing::ContainsRegex("backtrace:\n(.*\\[0x[0-9a-f]+\\]\n){3,}"));
}
#endif

}  // namespace
}  // namespace quorel::steam
