// The local emulation on a disk that fails and in a folder where links were planted: every
// failure other than a missing file is said in a "Steam: " line naming the path and the
// reason, nothing that could not be read is overwritten, what a failed store unlocked is
// taken back, and nothing is read or written through a link.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <functional>
#include <iterator>

#include "support/ChildProcess.h"
#endif

#include "FileFaults.h"
#include "SteamTestSupport.h"
#include "local/LocalBackend.h"

namespace quorel::steam {
namespace {

using testing::FileFaults;
using ::testing::HasSubstr;
using testing::LocalRootScope;
using ::testing::Not;
using testing::ReadFileText;
using testing::WriteFileText;

template <class Run>
std::string StderrOf(Run&& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

std::string Reason(int code) {
  return std::generic_category().message(code);
}

bool Unlocked(ISteamUserStats& stats, const char* name) {
  bool achieved = false;
  return stats.GetAchievement(name, &achieved) && achieved;
}

// Unlocks as the bridge's Achieve does: set, then store at once.
bool Achieve(ISteamUserStats& stats, const char* name) {
  return stats.SetAchievement(name) && stats.StoreStats();
}

class LocalFaultTest : public ::testing::Test {
 protected:
  LocalFaultTest() { WriteFileText(root() / "achievements.txt", "ACH_A\nACH_B\nACH_C\n"); }
  const std::filesystem::path& root() const { return scope_.root(); }
  std::filesystem::path unlockedFile() const { return root() / "achievements-unlocked.txt"; }
  LocalRootScope scope_;
};

// The unlock list holds every unlock so far: when it cannot be read, a store would put the
// unlocks of this run alone in its place.
TEST_F(LocalFaultTest, AnUnlockListThatCannotBeReadIsNeverOverwritten) {
  struct Case {
    const char* what;
    std::string content;
    int injected;        // errno injected on opening the list; 0 = none
    std::string reason;  // what the line says
  };
  const std::string tooLarge = "ACH_A\n" + std::string(kMaxAchievementListBytes, '#');
  const Case cases[] = {
      {"no permission", "ACH_A\n", EACCES, Reason(EACCES)},
      {"an I/O error", "ACH_A\n", EIO, Reason(EIO)},
      {"too large", tooLarge, 0,
       "larger than " + std::to_string(kMaxAchievementListBytes) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileText(unlockedFile(), c.content);
    std::string lines;
    {
      FileFaults faults;
      if (c.injected != 0) {
        faults.Fail({FileStep::kOpenFile}, "achievements-unlocked.txt", c.injected);
      }
      lines = StderrOf([&] {
        LocalBackend backend(LocalSettings::FromEnvironment());
        ISteamUserStats& stats = *backend.UserStats();
        EXPECT_FALSE(Achieve(stats, "ACH_B"));
        EXPECT_FALSE(Unlocked(stats, "ACH_B"));
      });
    }
    EXPECT_EQ(ReadFileText(unlockedFile()), c.content);
    EXPECT_THAT(lines, HasSubstr("Steam: cannot read the unlocked achievements " +
                                 unlockedFile().string() + ": " + c.reason + "; "));
  }
  // Once it can be read again, a store keeps what it held.
  WriteFileText(unlockedFile(), "ACH_A\n");
  LocalBackend backend(LocalSettings::FromEnvironment());
  ASSERT_TRUE(Achieve(*backend.UserStats(), "ACH_C"));
  EXPECT_EQ(ReadFileText(unlockedFile()), "ACH_A\nACH_C\n");
}

// What GetAchieved lists is what the next start lists: an unlock whose store failed is
// taken back, and the ones stored before stay.
TEST_F(LocalFaultTest, AnUnlockThatCannotBeStoredIsNotHeldAndTheStoredOnesStay) {
  struct Case {
    const char* what;
    FileStep step;
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"read-only folder", FileStep::kCreate, ".tmp-", EROFS},
      {"full disk at the rename", FileStep::kReplace, "achievements-unlocked.txt", ENOSPC},
      {"no lock", FileStep::kCreate, "achievements-unlocked.lock", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(unlockedFile());
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamUserStats& stats = *backend.UserStats();
    ASSERT_TRUE(Achieve(stats, "ACH_A"));
    std::string lines;
    {
      FileFaults faults;
      // Temporary names end in their counter: the rule names the root's ones by their start.
      if (std::string(c.name) == ".tmp-") {
        faults.Fail({c.step}, root().filename().string(), c.code, true);
      } else {
        faults.Fail({c.step}, c.name, c.code);
      }
      lines = StderrOf([&] { EXPECT_FALSE(Achieve(stats, "ACH_B")); });
      EXPECT_FALSE(FileFaults::Hits().empty());
    }
    EXPECT_THAT(lines, HasSubstr("Steam: cannot store the unlocked achievements"));
    EXPECT_THAT(lines, HasSubstr(Reason(c.code)));
    EXPECT_TRUE(Unlocked(stats, "ACH_A"));
    EXPECT_FALSE(Unlocked(stats, "ACH_B"));
    LocalBackend restarted(LocalSettings::FromEnvironment());
    EXPECT_TRUE(Unlocked(*restarted.UserStats(), "ACH_A"));
    EXPECT_FALSE(Unlocked(*restarted.UserStats(), "ACH_B"));
    // A later store that works stores it.
    ASSERT_TRUE(Achieve(stats, "ACH_B"));
    EXPECT_EQ(ReadFileText(unlockedFile()), "ACH_A\nACH_B\n");
  }
}

#ifndef _WIN32
// A real full disk: the file-size limit stands in for it (POSIX only).
TEST_F(LocalFaultTest, AnUnlockThatRunsOutOfRoomIsNotHeld) {
  // Long names make the list outgrow a limit that still leaves room for the line saying so
  // (standard error is captured in a file, under the same limit).
  const std::string a(400, 'A');
  const std::string b(400, 'B');
  const std::string c(400, 'C');
  WriteFileText(root() / "achievements.txt", a + "\n" + b + "\n" + c + "\n");
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamUserStats& stats = *backend.UserStats();
  ASSERT_TRUE(Achieve(stats, a.c_str()));
  ASSERT_TRUE(Achieve(stats, b.c_str()));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;  // two names fit, three do not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool stored = true;
  const std::string lines = StderrOf([&] { stored = Achieve(stats, c.c_str()); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(stored);
  EXPECT_FALSE(Unlocked(stats, c.c_str()));
  EXPECT_TRUE(Unlocked(stats, b.c_str()));
  EXPECT_THAT(lines, HasSubstr("Steam: cannot store the unlocked achievements " +
                               unlockedFile().string() + ": " + Reason(EFBIG)));
  EXPECT_EQ(ReadFileText(unlockedFile()), a + "\n" + b + "\n");
  LocalBackend restarted(LocalSettings::FromEnvironment());
  EXPECT_FALSE(Unlocked(*restarted.UserStats(), c.c_str()));
}
#endif

// An I/O error is no missing save: the answer stays "nothing there", and a line says why.
TEST_F(LocalFaultTest, CloudFailuresAreSaidWithThePathAndTheReason) {
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamRemoteStorage& cloud = *backend.RemoteStorage();
  ASSERT_TRUE(cloud.FileWrite("slot", "k\nv", 3));
  const std::filesystem::path cloudDir = root() / "cloud";
  char buffer[8];
  std::string lines;
  {
    FileFaults faults;
    faults.Fail({FileStep::kOpenFolder}, "cloud", EACCES);
    lines = StderrOf([&] {
      EXPECT_EQ(cloud.GetFileSize("slot"), 0);
      EXPECT_EQ(cloud.FileRead("slot", buffer, sizeof buffer), 0);
      EXPECT_FALSE(cloud.FileWrite("slot", "k\nw", 3));
      EXPECT_FALSE(cloud.FileDelete("slot"));
    });
  }
  const std::string expected = cloudDir.string() + ": " + Reason(EACCES) + "\n";
  EXPECT_THAT(lines, HasSubstr("Steam: cannot read " + expected));
  EXPECT_THAT(lines, HasSubstr("Steam: cannot save " + expected));
  EXPECT_THAT(lines, HasSubstr("Steam: cannot delete " + expected));
  {
    FileFaults faults;
    faults.Fail({FileStep::kOpenFile}, "slot", EIO);
    lines = StderrOf([&] { EXPECT_EQ(cloud.GetFileSize("slot"), 0); });
  }
  EXPECT_THAT(lines, HasSubstr("Steam: cannot read " + (cloudDir / "slot").string() + ": " +
                               Reason(EIO) + "\n"));
#ifndef _WIN32
  // Real ones: a pipe, then a folder, where the save's file should be; neither holds the read up.
  std::filesystem::remove(cloudDir / "slot");
  ASSERT_EQ(::mkfifo((cloudDir / "slot").c_str(), 0600), 0);
  lines = StderrOf([&] { EXPECT_EQ(cloud.GetFileSize("slot"), 0); });
  std::filesystem::remove(cloudDir / "slot");
  std::filesystem::create_directory(cloudDir / "slot");
  lines += StderrOf([&] { EXPECT_EQ(cloud.GetFileSize("slot"), 0); });
  const std::string notRegular =
      "Steam: cannot read " + (cloudDir / "slot").string() + ": not a regular file\n";
  EXPECT_EQ(lines, notRegular + notRegular);
#endif
  // A real one: the cloud folder is a file.
  std::filesystem::remove_all(cloudDir);
  WriteFileText(cloudDir, "not a folder");
  lines = StderrOf([&] {
    EXPECT_EQ(cloud.GetFileSize("slot"), 0);
    EXPECT_FALSE(cloud.FileWrite("slot", "k\nw", 3));
  });
  EXPECT_THAT(lines, HasSubstr("Steam: cannot read " + cloudDir.string() + ": "));
  EXPECT_THAT(lines, HasSubstr("Steam: cannot save " + cloudDir.string() + ": "));
  EXPECT_EQ(ReadFileText(cloudDir), "not a folder");
  // A save that is simply not there is no failure and says nothing.
  std::filesystem::remove(cloudDir);
  lines = StderrOf([&] {
    EXPECT_EQ(cloud.GetFileSize("never-written"), 0);
    EXPECT_EQ(cloud.FileRead("never-written", buffer, sizeof buffer), 0);
    EXPECT_FALSE(cloud.FileDelete("never-written"));
  });
  EXPECT_EQ(lines, "");
}

// A symbolic link (on Windows a reparse point) planted in the folder is never followed.
class LocalLinkTest : public LocalFaultTest {
 protected:
  // False when this system or user cannot make links (Windows without the privilege).
  static bool Link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    if (std::filesystem::is_directory(target)) {
      std::filesystem::create_directory_symlink(target, link, error);
    } else {
      std::filesystem::create_symlink(target, link, error);
    }
    return !error;
  }
  testing::TempDir outside_;
};

TEST_F(LocalLinkTest, ACloudFileThatIsALinkIsNotServedAndNotDeleted) {
  const std::filesystem::path secret = outside_.path() / "secret";
  WriteFileText(secret, "root:x:0:0\n");
  std::filesystem::create_directories(root() / "cloud");
  if (!Link(secret, root() / "cloud" / "storeslot1")) GTEST_SKIP() << "no links here";
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamRemoteStorage& cloud = *backend.RemoteStorage();
  char buffer[64] = {};
  const std::string lines = StderrOf([&] {
    EXPECT_EQ(cloud.GetFileSize("storeslot1"), 0);
    EXPECT_EQ(cloud.FileRead("storeslot1", buffer, sizeof buffer), 0);
    EXPECT_FALSE(cloud.FileDelete("storeslot1"));
  });
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_THAT(lines, HasSubstr("Steam: cannot read " + (root() / "cloud" / "storeslot1").string()));
  EXPECT_THAT(lines, HasSubstr("link"));
  // A save replaces the link itself, never what it points to.
  ASSERT_TRUE(cloud.FileWrite("storeslot1", "slot1\nmine", 10));
  EXPECT_EQ(ReadFileText(secret), "root:x:0:0\n");
  EXPECT_FALSE(std::filesystem::is_symlink(root() / "cloud" / "storeslot1"));
  EXPECT_EQ(cloud.GetFileSize("storeslot1"), 10);
}

TEST_F(LocalLinkTest, AFolderThatIsALinkTakesNoWriteAndGivesNoRead) {
  // A long key's file lies in folders of its own; the cloud folder holds all.
  const std::string longName(200, 'p');
  const std::filesystem::path away = outside_.path() / "away";
  std::filesystem::create_directories(away);
  WriteFileText(away / std::string(72, 'p'), "planted");
  std::filesystem::create_directories(root() / "cloud");
  struct Case {
    const char* what;
    std::filesystem::path link;
    bool holdsEveryKey;
  };
  const Case cases[] = {
      {"a long key's folder", root() / "cloud" / (std::string(128, 'p') + "+"), false},
      {"the cloud folder", root() / "cloud", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(c.link);
    if (!Link(away, c.link)) GTEST_SKIP() << "no links here";
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamRemoteStorage& cloud = *backend.RemoteStorage();
    const std::string lines = StderrOf([&] {
      EXPECT_FALSE(cloud.FileWrite(longName.c_str(), "x", 1));
      EXPECT_EQ(cloud.FileWrite("short", "x", 1), !c.holdsEveryKey);
      EXPECT_EQ(cloud.GetFileSize(longName.c_str()), 0);
    });
    EXPECT_THAT(lines, HasSubstr("Steam: cannot save " + c.link.string()));
    EXPECT_THAT(lines, HasSubstr("Steam: cannot read " + c.link.string()));
    std::vector<std::filesystem::path> expected = {std::string(72, 'p')};
    EXPECT_EQ(testing::FilesBelow(away), expected);
    EXPECT_EQ(ReadFileText(away / std::string(72, 'p')), "planted");
    std::filesystem::remove(c.link);
  }
}

TEST_F(LocalLinkTest, AchievementListsThatAreLinksAreNotReadNorWritten) {
  const std::filesystem::path list = outside_.path() / "list";
  WriteFileText(list, "ACH_X\n");
  std::filesystem::remove(root() / "achievements.txt");
  if (!Link(list, root() / "achievements.txt")) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(Link(list, unlockedFile()));
  std::string lines = StderrOf([&] {
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamUserStats& stats = *backend.UserStats();
    EXPECT_FALSE(stats.SetAchievement("ACH_X"));
    const uint32 count = stats.GetNumAchievements();
    if (count > 0) {
      EXPECT_FALSE(Achieve(stats, stats.GetAchievementName(0)));
    }
  });
  EXPECT_THAT(lines, HasSubstr("Steam: cannot read the achievement list " +
                               (root() / "achievements.txt").string()));
  EXPECT_THAT(lines,
              HasSubstr("Steam: cannot read the unlocked achievements " + unlockedFile().string()));
  EXPECT_EQ(ReadFileText(list), "ACH_X\n");
  EXPECT_TRUE(std::filesystem::is_symlink(unlockedFile()));
}

#ifdef __linux__
// Runs `body` in a child process whose kernel, as an older one or a sandbox would, refuses
// to open a path below a folder in one call (openat2 fails with ENOSYS); answers "" or what
// went wrong.
std::string WithoutOpenBelow(const std::function<std::string()>& body) {
  return testsupport::RunInChild([&]() -> std::string {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      return "skip";
    }
    if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) >= 0 || errno != ENOSYS) {
      return "openat2 was not refused";
    }
    return body();
  });
}

// Where the kernel cannot open a path below a folder in one call, the folder-by-folder walk
// serves the files and still refuses the links.
TEST_F(LocalLinkTest, AKernelWithoutOneCallOpeningStillServesFilesAndRefusesLinks) {
  const std::filesystem::path secret = outside_.path() / "secret";
  WriteFileText(secret, "root:x:0:0\n");
  std::filesystem::create_directories(root() / "cloud");
  if (!Link(secret, root() / "cloud" / "storeslot1")) GTEST_SKIP() << "no links here";
  const std::string failure = WithoutOpenBelow([&]() -> std::string {
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamRemoteStorage& cloud = *backend.RemoteStorage();
    if (!cloud.FileWrite("slot2", "slot2\nsaved", 11)) return "slot2 not written";
    char buffer[64] = {};
    if (cloud.GetFileSize("slot2") != 11 || cloud.FileRead("slot2", buffer, 11) != 11 ||
        std::string(buffer) != "slot2\nsaved") {
      return "slot2 read back as '" + std::string(buffer) + "'";
    }
    if (cloud.GetFileSize("storeslot1") != 0) return "the link was followed";
    return "";
  });
  if (failure == "skip") GTEST_SKIP() << "no system call filters here";
  EXPECT_EQ(failure, "");
}
#endif

}  // namespace
}  // namespace quorel::steam
