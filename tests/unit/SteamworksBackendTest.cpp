// The Steam client library bound at run time, against fake libraries that log each call and
// answer bools with garbage above the low byte.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeSteamControl.h"
#include "SteamTestSupport.h"
#include "steam/steam_api.h"
#include "steamworks/SteamworksBackend.h"

namespace quorel::steam {
namespace {

using ::testing::HasSubstr;
using testing::LocalRootScope;
using ::testing::Not;

// Formats a number as lower-case hex without prefix or padding, the form in which the fake logs
// ids and handles. The longest result has 16 digits, which fits the buffer with its terminator.
std::string Hex(uint64 value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// Opens a fake library next to the backend under test (the same file, so the same state).
class FakeLibrary {
 public:
  // Resets the library's log and settings, so a test has to change config() after this and before
  // the backend starts. When the library does not open, the function pointers stay null and
  // loaded() answers false.
  explicit FakeLibrary(const char* path) : path_(path), handle_(testing::OpenTestLibrary(path)) {
    if (handle_ == nullptr) return;
    config_ = reinterpret_cast<FakeSteamConfigFn>(
        testing::TestLibrarySymbol(handle_, "FakeSteam_Config"));
    log_ = reinterpret_cast<FakeSteamLogFn>(testing::TestLibrarySymbol(handle_, "FakeSteam_Log"));
    reinterpret_cast<FakeSteamResetFn>(testing::TestLibrarySymbol(handle_, "FakeSteam_Reset"))();
  }
  // The tests declare the backend after this object, so the backend is destroyed first and the
  // library is still held open at that moment.
  ~FakeLibrary() {
    if (handle_ != nullptr) testing::CloseTestLibrary(handle_);
  }
  // Must be true before config() or log() is used, as both call through the looked-up pointers.
  bool loaded() const { return handle_ != nullptr && config_ != nullptr && log_ != nullptr; }
  FakeSteamConfig& config() { return *config_(); }
  // Returns a copy, so a log saved earlier stays as it was while the library goes on logging.
  std::string log() const { return log_(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_;
  FakeSteamConfigFn config_ = nullptr;
  FakeSteamLogFn log_ = nullptr;
};

class SteamworksTest : public ::testing::Test {
 protected:
  // Starts a backend over the fake; the diagnostics it writes are kept in diagnostics_.
  std::unique_ptr<SteamworksBackend> Start(FakeLibrary& fake, bool* started) {
    // A non-fatal check, because the fatal ASSERT form works only in functions that return void.
    EXPECT_TRUE(fake.loaded()) << fake.path();
    auto backend = MakeSteamworksBackend(fake.path());
    ::testing::internal::CaptureStderr();
    *started = backend->Init();
    // Overwritten by each Start, so it holds the messages of the latest one only.
    diagnostics_ = ::testing::internal::GetCapturedStderr();
    return backend;
  }

  LocalRootScope scope_;  // where a fallback crash report would go
  std::string diagnostics_;
};

TEST_F(SteamworksTest, CurrentLibraryStartsThroughInitFlatAndBindsTheNewestInterfaces) {
  FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
  bool started = false;
  auto backend = Start(fake, &started);
  ASSERT_TRUE(started) << diagnostics_;
  EXPECT_NE(backend->User(), nullptr);
  EXPECT_NE(backend->UserStats(), nullptr);
  EXPECT_NE(backend->Utils(), nullptr);
  EXPECT_NE(backend->RemoteStorage(), nullptr);
  // The whole log is compared, so the start-up call comes first and each interface is fetched
  // once, with no lookup of an older version and no second lookup by the getters above.
  EXPECT_EQ(fake.log(),
            "SteamAPI_InitFlat\nSteamAPI_SteamUser_v023\nSteamAPI_SteamUserStats_v013\n"
            "SteamAPI_SteamUtils_v011\nSteamAPI_SteamRemoteStorage_v016\n");
}

TEST_F(SteamworksTest, EachStartUpCodeOtherThanZeroFailsWithTheLibrarysReason) {
  for (const int code : {1, 2, 3}) {
    // A new object each round empties the log, so the exact comparison at the end sees this
    // round's calls alone.
    FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
    fake.config().initCode = code;
    bool started = true;
    auto backend = Start(fake, &started);
    EXPECT_FALSE(started) << code;
    // After a failed start every getter answers null, so callers can test the pointer without
    // knowing why the start failed.
    EXPECT_EQ(backend->User(), nullptr);
    EXPECT_EQ(backend->UserStats(), nullptr);
    EXPECT_EQ(backend->Utils(), nullptr);
    EXPECT_EQ(backend->RemoteStorage(), nullptr);
    EXPECT_THAT(diagnostics_, ::testing::StartsWith("Steam: "));
    EXPECT_THAT(diagnostics_, HasSubstr("code " + std::to_string(code)));
    // This text comes from the library itself, so its own explanation has to reach the diagnostics
    // along with the code.
    EXPECT_THAT(diagnostics_, HasSubstr("fake refuses with " + std::to_string(code)));
    EXPECT_EQ(fake.log(), "SteamAPI_InitFlat\n");  // no interface is asked for
  }
}

TEST_F(SteamworksTest, OlderLibraryStartsThroughItsBoolInitReadingOnlyTheLowByte) {
  struct Case {
    uint32 word;
    bool started;
  };
  // The upper bytes are noise on both sides. 0xFFFFFF01 ends in 01 and means true; 0x100 is not
  // zero but ends in 00 and means false, which a read of the whole word would get wrong.
  for (const Case c : {Case{0x00000001u, true}, Case{0xFFFFFF01u, true}, Case{0x100u, false},
                       Case{0xFFFFFF00u, false}}) {
    FakeLibrary fake(FAKE_STEAM_OLDER_PATH);
    fake.config().initBoolWord = c.word;
    bool started = !c.started;
    auto backend = Start(fake, &started);
    EXPECT_EQ(started, c.started) << std::hex << c.word;
    EXPECT_EQ(backend->User() != nullptr, c.started);
    if (c.started) {
      // This library offers older interface versions, and the backend settles on those after
      // starting through SteamAPI_Init.
      EXPECT_EQ(fake.log(),
                "SteamAPI_Init\nSteamAPI_SteamUser_v021\nSteamAPI_SteamUserStats_v012\n"
                "SteamAPI_SteamUtils_v010\nSteamAPI_SteamRemoteStorage_v014\n");
    } else {
      EXPECT_THAT(diagnostics_, HasSubstr("SteamAPI_Init answered false"));
    }
  }
}

TEST_F(SteamworksTest, UserStatsAndUtilsCallsReachTheLibraryWithTheirArguments) {
  FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
  bool started = false;
  auto backend = Start(fake, &started);
  ASSERT_TRUE(started) << diagnostics_;
  ISteamUserStats& stats = *backend->UserStats();
  ISteamUtils& utils = *backend->Utils();

  const CSteamID user = backend->User()->GetSteamID();
  EXPECT_EQ(user.ConvertToUint64(), kFakeSteamId);
  const SteamAPICall_t call = stats.RequestUserStats(user);
  EXPECT_EQ(call, kFakeSteamId ^ kFakeHandleMask);  // all 64 bits travel both ways
  // The id that GetSteamID returned goes back to the library unchanged, and the two calls follow
  // each other directly in the log.
  EXPECT_THAT(fake.log(), HasSubstr("GetSteamID self=user\nRequestUserStats self=stats id=" +
                                    Hex(kFakeSteamId) + "\n"));

  // The fake looks at its settings on each call, so they can be changed after the start. failed is
  // true beforehand, which shows that the call clears it.
  fake.config().callCompleted = 0;
  bool failed = true;
  EXPECT_FALSE(utils.IsAPICallCompleted(call, &failed));
  EXPECT_FALSE(failed);
  fake.config().callCompleted = 1;
  fake.config().callFailed = 1;
  EXPECT_TRUE(utils.IsAPICallCompleted(call, &failed));
  EXPECT_TRUE(failed);
  // The failure flag is optional here, unlike the achieved flag of GetAchievement, where null is
  // refused.
  EXPECT_TRUE(utils.IsAPICallCompleted(call, nullptr));
  fake.config().failureReason = k_ESteamAPICallFailureMismatchedCallback;
  EXPECT_EQ(utils.GetAPICallFailureReason(call), k_ESteamAPICallFailureMismatchedCallback);
  EXPECT_THAT(fake.log(), HasSubstr("IsAPICallCompleted self=utils call=" + Hex(call) + "\n"));
  EXPECT_THAT(fake.log(), HasSubstr("GetAPICallFailureReason self=utils call=" + Hex(call)));

  utils.SetOverlayNotificationPosition(k_EPositionTopRight);
  EXPECT_THAT(fake.log(), HasSubstr("SetOverlayNotificationPosition self=utils position=1\n"));

  EXPECT_EQ(stats.GetNumAchievements(), 3u);
  EXPECT_STREQ(stats.GetAchievementName(1), "ACH_TWO");
  // The fake names three achievements, so index 3 is past the end, and null passes through to the
  // caller.
  EXPECT_EQ(stats.GetAchievementName(3), nullptr);
  EXPECT_THAT(fake.log(), HasSubstr("GetAchievementName self=stats index=1\n"));
}

// The fake answers every bool as 0xA5A5A5xx: only the low byte says true or false.
TEST_F(SteamworksTest, AchievementBoolsAndOutFlagsAreReadAsOneByte) {
  FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
  bool started = false;
  auto backend = Start(fake, &started);
  ASSERT_TRUE(started) << diagnostics_;
  ISteamUserStats& stats = *backend->UserStats();

  // False arrives as 0xA5A5A500, which is not zero as a whole word, so reading more than the low
  // byte would turn it into true.
  EXPECT_FALSE(stats.SetAchievement("ACH_NONE"));
  EXPECT_TRUE(stats.SetAchievement("ACH_TWO"));
  bool achieved = false;
  EXPECT_TRUE(stats.GetAchievement("ACH_TWO", &achieved));
  EXPECT_TRUE(achieved);
  // Set to the opposite of the expected answer. The return value says that ACH_ONE is known, and
  // the flag says that it is still locked.
  achieved = true;
  EXPECT_TRUE(stats.GetAchievement("ACH_ONE", &achieved));
  EXPECT_FALSE(achieved);
  EXPECT_FALSE(stats.GetAchievement("ACH_NONE", &achieved));
  EXPECT_TRUE(stats.StoreStats());
  // A failure to store in the library reaches the caller as false.
  fake.config().storeOk = 0;
  EXPECT_FALSE(stats.StoreStats());
  EXPECT_THAT(fake.log(), HasSubstr("SetAchievement self=stats name=ACH_TWO\n"
                                    "GetAchievement self=stats name=ACH_TWO\n"));

  // Null arguments stop before the library.
  const std::string before = fake.log();
  EXPECT_FALSE(stats.SetAchievement(nullptr));
  EXPECT_FALSE(stats.GetAchievement(nullptr, &achieved));
  EXPECT_FALSE(stats.GetAchievement("ACH_TWO", nullptr));
  EXPECT_EQ(fake.log(), before);
}

TEST_F(SteamworksTest, CloudFilesReachTheLibraryAndBadArgumentsDoNot) {
  FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
  bool started = false;
  auto backend = Start(fake, &started);
  ASSERT_TRUE(started) << diagnostics_;
  ISteamRemoteStorage& cloud = *backend->RemoteStorage();

  // The size counts the newline too: 5 + 1 + 5 bytes.
  EXPECT_TRUE(cloud.FileWrite("storeslot1", "slot1\nvalue", 11));
  EXPECT_FALSE(cloud.FileWrite("fail-me", "x", 1));
  EXPECT_EQ(cloud.GetFileSize("storeslot1"), 11);
  char buffer[16] = {};
  // Asks for fewer bytes than the file holds. The buffer starts zeroed, so the five bytes read are
  // terminated and compare as a string.
  EXPECT_EQ(cloud.FileRead("storeslot1", buffer, 5), 5);
  EXPECT_EQ(std::string(buffer), "slot1");
  EXPECT_TRUE(cloud.FileDelete("storeslot1"));
  // The file is already gone, so a second delete fails and the size below is 0.
  EXPECT_FALSE(cloud.FileDelete("storeslot1"));
  EXPECT_EQ(cloud.GetFileSize("storeslot1"), 0);
  EXPECT_THAT(fake.log(), HasSubstr("FileWrite self=storage name=storeslot1 size=11\n"));
  EXPECT_THAT(fake.log(), HasSubstr("FileRead self=storage name=storeslot1 size=5\n"));

  // Null names, null data and negative sizes are answered with false or 0 by the backend itself.
  // The unchanged log at the end proves that none of these calls went through.
  const std::string before = fake.log();
  EXPECT_FALSE(cloud.FileWrite(nullptr, "x", 1));
  EXPECT_FALSE(cloud.FileWrite("n", nullptr, 1));
  EXPECT_FALSE(cloud.FileWrite("n", "x", -1));
  EXPECT_EQ(cloud.FileRead(nullptr, buffer, 4), 0);
  EXPECT_EQ(cloud.FileRead("n", nullptr, 4), 0);
  EXPECT_EQ(cloud.FileRead("n", buffer, -4), 0);
  EXPECT_FALSE(cloud.FileDelete(nullptr));
  EXPECT_EQ(cloud.GetFileSize(nullptr), 0);
  EXPECT_EQ(fake.log(), before);
}

TEST_F(SteamworksTest, MissingFunctionsMakeOnlyTheirInterfacesAbsent) {
  FakeLibrary fake(FAKE_STEAM_PARTIAL_PATH);
  bool started = false;
  auto backend = Start(fake, &started);
  ASSERT_TRUE(started) << diagnostics_;
  // Here the start goes through another function, which receives an empty list of interface
  // versions.
  EXPECT_THAT(fake.log(), ::testing::StartsWith("SteamInternal_SteamAPI_Init versions=\n"));
  EXPECT_EQ(backend->Utils(), nullptr);          // no accessor at all
  EXPECT_EQ(backend->RemoteStorage(), nullptr);  // no FileDelete
  ASSERT_NE(backend->User(), nullptr);
  ASSERT_NE(backend->UserStats(), nullptr);
  EXPECT_EQ(backend->User()->GetSteamID().ConvertToUint64(), kFakeSteamId);
  EXPECT_THAT(diagnostics_, HasSubstr("Steam: ISteamUtils absent"));
  // An interface is offered whole or not at all: one function that cannot be found makes its
  // getter answer null, and the diagnostics name that function.
  EXPECT_THAT(diagnostics_, HasSubstr("SteamAPI_ISteamRemoteStorage_FileDelete"));
  EXPECT_THAT(diagnostics_, Not(HasSubstr("ISteamUser absent")));
}

TEST_F(SteamworksTest, ALibraryWithoutAStartUpFunctionDoesNotStart) {
  FakeLibrary fake(FAKE_STEAM_NOSTART_PATH);
  bool started = true;
  auto backend = Start(fake, &started);
  EXPECT_FALSE(started);
  EXPECT_EQ(backend->User(), nullptr);
  // The library loads, but without a start-up function nothing in it is called, not even to fetch
  // an interface.
  EXPECT_EQ(fake.log(), "");
  EXPECT_THAT(diagnostics_, HasSubstr("Steam: the Steam client library exports no start-up"));
}

TEST_F(SteamworksTest, AMissingLibraryDoesNotStartAndSaysWhy) {
  // The path lies in the test's own root, where no such file was put. Start is not used because it
  // needs a library that opens.
  auto backend = MakeSteamworksBackend((scope_.root() / "libsteam_api.so").string());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->Init());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Steam: Steam client library not loaded"));
  EXPECT_EQ(backend->RemoteStorage(), nullptr);
}

TEST_F(SteamworksTest, MiniDumpsGoThroughTheLibraryOrElseToALocalReport) {
  {
    FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
    bool started = false;
    auto backend = Start(fake, &started);
    ASSERT_TRUE(started);
    // Serves only as an address to recognise: the pointer must arrive in the library unchanged.
    int info = 0;
    backend->WriteMiniDump(0xC0000005u, &info, 1);
    char expected[128];
    std::snprintf(expected, sizeof expected, "SteamAPI_WriteMiniDump code=%u info=%p build=1\n",
                  0xC0000005u, static_cast<void*>(&info));
    EXPECT_THAT(fake.log(), HasSubstr(expected));
    // When the library takes the dump, no local report is written beside it.
    EXPECT_TRUE(testing::FilesBelow(scope_.root()).empty());
  }
  FakeLibrary older(FAKE_STEAM_OLDER_PATH);
  bool started = false;
  auto backend = Start(older, &started);
  ASSERT_TRUE(started);
  backend->WriteMiniDump(5, nullptr, 2);
  // With this library the dump becomes a local report instead. The names are relative to the dumps
  // folder, so it is put in front again for reading.
  const auto files = testing::FilesBelow(scope_.root() / "dumps");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(testing::ReadFileText(scope_.root() / "dumps" / files[0]),
              HasSubstr("exception code: 0x5\nbuild id: 2\n"));
}

TEST_F(SteamworksTest, TheLayersAccessorsAnswerTheStartedLibrary) {
  FakeLibrary fake(FAKE_STEAM_CURRENT_PATH);
  auto backend = MakeSteamworksBackend(fake.path());
  // The layer gets a plain pointer while the test keeps ownership, so the pointer is taken back
  // below before the backend is destroyed.
  SetBackendForTesting(backend.get());
  ::testing::internal::CaptureStderr();
  const bool started = SteamAPI_Init();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started);
  ASSERT_NE(SteamUtils(), nullptr);
  SteamUtils()->SetOverlayNotificationPosition(k_EPositionTopRight);
  SteamAPI_WriteMiniDump(3, nullptr, 1);
  SetBackendForTesting(nullptr);
  // The log can still be read after the backend is detached, because fake holds the library open.
  // "(nil)" is how the GNU C library prints a null pointer.
  EXPECT_THAT(fake.log(), HasSubstr("SetOverlayNotificationPosition self=utils position=1\n"
                                    "SteamAPI_WriteMiniDump code=3 info=(nil) build=1\n"));
}

}  // namespace
}  // namespace quorel::steam
