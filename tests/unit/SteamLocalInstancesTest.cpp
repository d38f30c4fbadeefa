// Two instances of the game on one folder of the local emulation: a value read while the
// other instance replaces it is one that was stored whole, and neither instance's unlocks are
// lost to the other's store.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "SteamTestSupport.h"
#include "local/LocalBackend.h"

namespace quorel::steam {
namespace {

using testing::LocalRootScope;
using testing::ReadFileText;
using testing::WriteFileText;

const std::string kShort = "shared\nS";
const std::string kLong = "shared\n" + std::string(2000, 'L');

bool Put(ISteamRemoteStorage& cloud, const char* name, const std::string& bytes) {
  return cloud.FileWrite(name, bytes.data(), int32(bytes.size()));
}

// What the bridge's StorageGet does: size, then read that many bytes; none when the read
// came out short.
std::string Get(ISteamRemoteStorage& cloud, const char* name) {
  const int32 size = cloud.GetFileSize(name);
  if (size <= 0) return "(none)";
  std::string bytes(std::size_t(size), '\0');
  const int32 read = cloud.FileRead(name, bytes.data(), size);
  return read == size ? bytes : "(short read)";
}

bool Unlocked(ISteamUserStats& stats, const char* name) {
  bool achieved = false;
  return stats.GetAchievement(name, &achieved) && achieved;
}

// The other instance replaces the file between this one's GetFileSize and FileRead: the read
// gives the file that was sized, whole, or fails; never the new file's first bytes.
TEST(LocalInstancesTest, AReadGivesTheFileItsSizeCameFromWhenTheOtherInstanceReplacesIt) {
  LocalRootScope scope;
  LocalBackend writer(LocalSettings::FromEnvironment());
  LocalBackend reader(LocalSettings::FromEnvironment());
  ISteamRemoteStorage& a = *writer.RemoteStorage();
  ISteamRemoteStorage& b = *reader.RemoteStorage();
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // empty: deleted
  };
  const Case cases[] = {
      {"grows", kShort, kLong},
      {"shrinks", kLong, kShort},
      {"is deleted", kShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Put(a, "shared", c.before));
    const int32 size = b.GetFileSize("shared");
    ASSERT_EQ(size, int32(c.before.size()));
    if (c.after.empty()) {
      ASSERT_TRUE(a.FileDelete("shared"));
    } else {
      ASSERT_TRUE(Put(a, "shared", c.after));
    }
    std::string bytes(std::size_t(size), '\0');
    const int32 read = b.FileRead("shared", bytes.data(), size);
    // A value some write stored whole, or none at all.
    EXPECT_TRUE((read == size && bytes == c.before) || read == 0)
        << read << " bytes: " << bytes.substr(0, 16);
#ifndef _WIN32
    // The sized file is still open here, so its bytes come whole. (Windows holds no file open
    // between the calls, as that would refuse the other instance's write: the read fails.)
    EXPECT_EQ(read, size);
#endif
    // The next pair sees the new file.
    EXPECT_EQ(Get(b, "shared"), c.after.empty() ? "(none)" : c.after);
  }
  // A read of another name, or one after a write of this instance, opens the file afresh.
  ASSERT_TRUE(Put(a, "shared", kShort));
  ASSERT_TRUE(Put(a, "other", "other\nO"));
  ASSERT_EQ(b.GetFileSize("shared"), int32(kShort.size()));
  char buffer[16] = {};
  EXPECT_EQ(b.FileRead("other", buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "other\nO");
  ASSERT_EQ(b.GetFileSize("shared"), int32(kShort.size()));
  ASSERT_TRUE(Put(b, "shared", kLong));
  std::string whole(kLong.size(), '\0');
  EXPECT_EQ(b.FileRead("shared", whole.data(), int32(whole.size())), int32(kLong.size()));
  EXPECT_EQ(whole, kLong);
}

// Each instance stores its own unlocks over the list the other one stored meanwhile: both
// instances' unlocks stay, and the later store holds the earlier one's too.
TEST(LocalInstancesTest, UnlocksOfBothInstancesSurviveEachOthersStores) {
  LocalRootScope scope;
  WriteFileText(scope.root() / "achievements.txt", "ACH_A\nACH_B\nACH_C\n");
  LocalBackend first(LocalSettings::FromEnvironment());
  LocalBackend second(LocalSettings::FromEnvironment());
  ISteamUserStats& one = *first.UserStats();
  ISteamUserStats& two = *second.UserStats();
  ASSERT_TRUE(one.SetAchievement("ACH_A") && one.StoreStats());
  ASSERT_TRUE(two.SetAchievement("ACH_C") && two.StoreStats());
  EXPECT_EQ(ReadFileText(scope.root() / "achievements-unlocked.txt"), "ACH_A\nACH_C\n");
  EXPECT_TRUE(Unlocked(two, "ACH_A"));
  ASSERT_TRUE(one.SetAchievement("ACH_B") && one.StoreStats());
  EXPECT_EQ(ReadFileText(scope.root() / "achievements-unlocked.txt"), "ACH_A\nACH_B\nACH_C\n");

  LocalBackend restarted(LocalSettings::FromEnvironment());
  for (const char* name : {"ACH_A", "ACH_B", "ACH_C"}) {
    EXPECT_TRUE(Unlocked(*restarted.UserStats(), name)) << name;
  }
}

#ifndef _WIN32
// Processes: forked children on one folder, started together through a pipe.
class Barrier {
 public:
  Barrier() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Barrier() {
    Open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  bool Valid() const { return fds_[0] >= 0; }
  // In a child: waits until the parent opens the barrier.
  void Wait() {
    ::close(fds_[1]);
    char byte;
    while (::read(fds_[0], &byte, 1) < 0) {
    }
  }
  // In the parent: lets every child go.
  void Open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

bool ExitedWith(pid_t child, int code) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// One process replaces a value again and again while another reads it: every read is a
// value some write stored whole.
TEST(LocalInstancesTest, ReadsRacingWritesOfAnotherProcessAreWholeOrNothing) {
  LocalRootScope scope;
  {
    LocalBackend setup(LocalSettings::FromEnvironment());
    ASSERT_TRUE(Put(*setup.RemoteStorage(), "shared", kShort));
  }
  Barrier barrier;
  ASSERT_TRUE(barrier.Valid());
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(done[1]);
    barrier.Wait();
    LocalBackend backend(LocalSettings::FromEnvironment());
    ISteamRemoteStorage& cloud = *backend.RemoteStorage();
    // Until the reader closes its end.
    for (long i = 0;; ++i) {
      if (!Put(cloud, "shared", i % 2 == 0 ? kLong : kShort)) _exit(2);
      pollfd fd{done[0], POLLIN, 0};
      if (::poll(&fd, 1, 0) > 0) _exit(0);
    }
  }
  ::close(done[0]);
  LocalBackend backend(LocalSettings::FromEnvironment());
  ISteamRemoteStorage& cloud = *backend.RemoteStorage();
  barrier.Open();
  int cut = 0;
  int seenShort = 0;
  int seenLong = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string got = Get(cloud, "shared");
    if (got == kShort) {
      ++seenShort;
    } else if (got == kLong) {
      ++seenLong;
    } else {
      ++cut;
    }
  }
  ::close(done[1]);
  EXPECT_TRUE(ExitedWith(writer, 0));
  EXPECT_EQ(cut, 0) << seenShort << " short, " << seenLong << " long";
}

// Several processes unlock at the same moment, each its own achievement, a few times over:
// the stores take turns, and the list ends with every one.
TEST(LocalInstancesTest, StoresOfManyProcessesAtOnceLoseNoUnlock) {
  LocalRootScope scope;
  const std::vector<std::string> names = {"ACH_0", "ACH_1", "ACH_2", "ACH_3", "ACH_4", "ACH_5"};
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  WriteFileText(scope.root() / "achievements.txt", list);
  Barrier barrier;
  ASSERT_TRUE(barrier.Valid());
  std::vector<pid_t> children;
  for (const std::string& name : names) {
    const pid_t child = ::fork();
    if (child == 0) {
      LocalBackend backend(LocalSettings::FromEnvironment());
      ISteamUserStats& stats = *backend.UserStats();
      barrier.Wait();
      for (int round = 0; round < 20; ++round) {
        if (!stats.SetAchievement(name.c_str()) || !stats.StoreStats()) _exit(2);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  barrier.Open();
  for (const pid_t child : children) EXPECT_TRUE(ExitedWith(child, 0));
  EXPECT_EQ(ReadFileText(scope.root() / "achievements-unlocked.txt"), list);
}
#endif

}  // namespace
}  // namespace quorel::steam
