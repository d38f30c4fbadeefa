// Steam Cloud files of the local emulation.
#include <cctype>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "FileFaults.h"
#include "SteamTestSupport.h"
#include "local/CloudStorage.h"
#include "local/FileOps.h"
#include "local/LocalBackend.h"

namespace quorel::steam {
namespace {

using ::testing::ElementsAre;
using testing::FileFaults;
using testing::FilesBelow;
using ::testing::HasSubstr;
using testing::LocalRootScope;
using testing::ReadFileText;
using ::testing::StartsWith;

// Standard error while `run` runs.
template <class Run>
std::string StderrOf(Run&& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class LocalCloudTest : public ::testing::Test {
 protected:
  LocalCloudTest() : backend_(LocalSettings::FromEnvironment()) {}

  ISteamRemoteStorage& cloud() { return *backend_.RemoteStorage(); }
  std::filesystem::path cloudDir() const { return scope_.root() / "cloud"; }

  bool Write(const std::string& name, const std::string& content) {
    return cloud().FileWrite(name.c_str(), content.data(), int32(content.size()));
  }
  std::string Read(const std::string& name) {
    const int32 size = cloud().GetFileSize(name.c_str());
    std::string content(std::size_t(size), '\0');
    content.resize(std::size_t(cloud().FileRead(name.c_str(), content.data(), size)));
    return content;
  }
  // No temporary file is left anywhere under the root.
  void ExpectNoTemporaries() {
    for (const auto& file : FilesBelow(scope_.root())) {
      EXPECT_THAT(file.filename().string(), ::testing::Not(::testing::StartsWith("."))) << file;
    }
  }

  LocalRootScope scope_;
  LocalBackend backend_;
};

TEST_F(LocalCloudTest, WriteReadReplaceAndDeleteRoundTrip) {
  const std::string binary("a\0b\nc\xff", 6);
  ASSERT_TRUE(Write("save1", binary));
  EXPECT_EQ(cloud().GetFileSize("save1"), 6);
  EXPECT_EQ(Read("save1"), binary);

  char prefix[3] = {};
  EXPECT_EQ(cloud().FileRead("save1", prefix, 3), 3);
  EXPECT_EQ(std::string(prefix, 3), binary.substr(0, 3));
  char larger[32] = {};
  EXPECT_EQ(cloud().FileRead("save1", larger, sizeof larger), 6);

  ASSERT_TRUE(Write("save1", "xy"));  // shorter content replaces, not overlays
  EXPECT_EQ(Read("save1"), "xy");
  ASSERT_TRUE(Write("empty", ""));
  EXPECT_EQ(cloud().GetFileSize("empty"), 0);

  EXPECT_TRUE(cloud().FileDelete("save1"));
  EXPECT_EQ(cloud().GetFileSize("save1"), 0);
  EXPECT_FALSE(cloud().FileDelete("save1"));
  EXPECT_FALSE(cloud().FileDelete("never-written"));
  ExpectNoTemporaries();
}

TEST_F(LocalCloudTest, HostileNamesStayInsideTheCloudFolderAndNeverClash) {
  const std::vector<std::string> names = {"..",
                                          "../x",
                                          "a/b",
                                          "a\\b",
                                          ".hidden",
                                          "A",
                                          "a",
                                          "%41",
                                          "%2e",
                                          ".",
                                          "/",
                                          "x y",
                                          "\xff",
                                          "a+",
                                          "CON",
                                          "a:b",
                                          std::string(1, '\x01'),
                                          "a%2Fb",
                                          std::string(260, 'a'),
                                          std::string(260, '.'),
                                          std::string(259, 'a') + "A"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(Write(names[i], "content " + std::to_string(i))) << i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Read(names[i]), "content " + std::to_string(i)) << i;
  }
  // One file per name, all below cloud/, and nothing else anywhere under the root.
  std::vector<std::filesystem::path> files = FilesBelow(scope_.root());
  EXPECT_EQ(files.size(), names.size());
  for (const auto& file : files) {
    EXPECT_EQ(*file.begin(), "cloud") << file;
    for (const auto& part : file) EXPECT_NE(part.string().front(), '.') << file;
  }
  for (const auto& name : names) EXPECT_TRUE(cloud().FileDelete(name.c_str())) << name;
  EXPECT_TRUE(FilesBelow(scope_.root()).empty());
}

TEST_F(LocalCloudTest, LongNamesSharingAStartKeepEachOtherWhenOneIsDeleted) {
  const std::string first = std::string(200, 'q') + "1";
  const std::string second = std::string(200, 'q') + "2";
  ASSERT_TRUE(Write(first, "one"));
  ASSERT_TRUE(Write(second, "two"));
  EXPECT_TRUE(cloud().FileDelete(first.c_str()));
  EXPECT_EQ(Read(second), "two");
  EXPECT_TRUE(cloud().FileDelete(second.c_str()));
  // The folders of the long names went with their last file.
  EXPECT_TRUE(std::filesystem::is_empty(cloudDir()));
}

TEST_F(LocalCloudTest, NamesOutsideSteamsLimitsAreRefusedByEveryOperation) {
  const std::string longest(kMaxCloudNameBytes, 'n');
  const std::string tooLong(kMaxCloudNameBytes + 1, 'n');
  EXPECT_TRUE(Write(longest, "ok"));
  EXPECT_EQ(Read(longest), "ok");

  char buffer[8] = {};
  for (const char* name : {tooLong.c_str(), "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(cloud().FileWrite(name, "x", 1));
    EXPECT_EQ(cloud().FileRead(name, buffer, sizeof buffer), 0);
    EXPECT_EQ(cloud().GetFileSize(name), 0);
    EXPECT_FALSE(cloud().FileDelete(name));
  }
  // A 261-byte name must not reach the 260-byte one it starts with.
  EXPECT_FALSE(cloud().FileDelete((longest + "n").c_str()));
  EXPECT_EQ(Read(longest), "ok");
}

TEST_F(LocalCloudTest, BadSizesAndBuffersAnswerFalseOrZeroAndKeepTheFile) {
  ASSERT_TRUE(Write("slot", "old"));
  EXPECT_FALSE(cloud().FileWrite("slot", "x", -1));
  EXPECT_FALSE(cloud().FileWrite("slot", nullptr, 4));
  char buffer[4] = {};
  EXPECT_EQ(cloud().FileRead("slot", buffer, -1), 0);
  EXPECT_EQ(cloud().FileRead("slot", nullptr, 4), 0);
  EXPECT_EQ(Read("slot"), "old");
}

TEST_F(LocalCloudTest, FilesUpToOneHundredMebibytesAreAcceptedAndNoLarger) {
  ASSERT_TRUE(Write("big", "old"));
  std::string content(std::size_t(kMaxCloudFileBytes) + 1, 'z');
  EXPECT_FALSE(cloud().FileWrite("big", content.data(), kMaxCloudFileBytes + 1));
  EXPECT_EQ(Read("big"), "old");
  EXPECT_TRUE(cloud().FileWrite("big", content.data(), kMaxCloudFileBytes));
  EXPECT_EQ(cloud().GetFileSize("big"), kMaxCloudFileBytes);
  ExpectNoTemporaries();
}

// A read-only folder, injected so that it binds the superuser too: writes and deletes are
// refused, each with a line naming the path and the reason, and the old file stays.
TEST_F(LocalCloudTest, AReadOnlyCloudFolderRefusesWritesAndKeepsTheOldFile) {
  ASSERT_TRUE(Write("slot", "old"));
  std::string lines;
  {
    FileFaults faults;
    faults.Fail({FileStep::kCreate, FileStep::kReplace, FileStep::kRemove}, "cloud", EROFS, true);
    lines = StderrOf([&] {
      EXPECT_FALSE(Write("slot", "new"));
      EXPECT_FALSE(Write("fresh", "new"));
      EXPECT_FALSE(cloud().FileDelete("slot"));
    });
    EXPECT_FALSE(FileFaults::Hits().empty());
    EXPECT_EQ(Read("slot"), "old");
  }
  const std::string reason = std::generic_category().message(EROFS);
  EXPECT_THAT(lines, HasSubstr("Steam: cannot save " + cloudDir().string()));
  EXPECT_THAT(lines, HasSubstr("Steam: cannot delete " + (cloudDir() / "slot").string() + ": " +
                               reason + "\n"));
  EXPECT_EQ(Count(lines, reason), 3u) << lines;
  EXPECT_EQ(Read("slot"), "old");
  EXPECT_EQ(cloud().GetFileSize("fresh"), 0);
  ExpectNoTemporaries();
}

// POSIX only: a file-size limit stands in for a full disk; Windows has none in this form.
#ifndef _WIN32
// A write that runs out of room (the file-size limit stands in for a full disk) fails and
// leaves the old file whole.
TEST_F(LocalCloudTest, AFailedWriteLeavesTheOldFileIntactAndNoTemporary) {
  ASSERT_TRUE(Write("slot", "the old content"));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = Write("slot", std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(Read("slot"), "the old content");
  ExpectNoTemporaries();
}

#endif

// POSIX only: the flushes probed here are fsync calls on files and folders, and the killed
// writer is a forked child. On Windows a save is flushed with FlushFileBuffers and made
// durable by MoveFileExW's write-through; there are no folders to flush.
#ifndef _WIN32
// Every flush to disk of the local emulation while it lives, in order, each still made.
class SyncRecorder {
 public:
  SyncRecorder() {
    synced().clear();
    SetSyncForTesting([](int fd, const char* path) {
      synced().emplace_back(path);
      return ::fsync(fd);
    });
  }
  ~SyncRecorder() { SetSyncForTesting(nullptr); }
  static std::vector<std::string>& synced() {
    static std::vector<std::string> paths;
    return paths;
  }
};

// A folder's entry is on disk only once its parent is synced: without that, a power loss
// after a save was answered as stored can take the folder, and the save in it, away.
TEST_F(LocalCloudTest, EveryFolderASaveMakesIsSyncedIntoItsParentAndTheFileIntoItsFolder) {
  SyncRecorder recorder;
  // Encoded, the name is a folder of 128 characters, another one and a file of 4.
  const std::string name(260, 'p');
  const std::filesystem::path first = cloudDir() / (std::string(128, 'p') + "+");
  const std::filesystem::path second = first / (std::string(128, 'p') + "+");
  ASSERT_TRUE(Write(name, "content"));
  EXPECT_THAT(SyncRecorder::synced(),
              ElementsAre(scope_.root().string(), cloudDir().string(), first.string(),
                          StartsWith((second / kTemporaryPrefix).string()), second.string()));

  // In folders that are there already only the file and its folder are synced.
  SyncRecorder::synced().clear();
  ASSERT_TRUE(Write(std::string(256, 'p') + "q", "other"));
  EXPECT_THAT(SyncRecorder::synced(),
              ElementsAre(StartsWith((second / kTemporaryPrefix).string()), second.string()));
  EXPECT_EQ(Read(name), "content");
}

TEST(LocalCloudSweepTest, AWriteKilledBeforeItsRenameIsNoSaveAndItsTemporaryGoesAtTheNextStart) {
  LocalRootScope scope;
  const std::filesystem::path cloud = scope.root() / "cloud";
  const std::string name = std::string(200, 'k');  // its file lies in a folder of its own
  // A process killed while it flushes the temporary file of its save.
  const pid_t writer = ::fork();
  if (writer == 0) {
    SetSyncForTesting([](int fd, const char* path) {
      if (std::strstr(path, "/.tmp-") != nullptr) _exit(0);
      return ::fsync(fd);
    });
    LocalBackend backend(LocalSettings::FromEnvironment());
    backend.RemoteStorage()->FileWrite(name.c_str(), "half a save", 11);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string dead = std::to_string(writer);
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  testing::WriteFileText(cloud / (".tmp-" + dead + "-7"), "k\nhalf");
  testing::WriteFileText(cloud / (".tmp-" + own + "-0"), "k\nhalf");
  testing::WriteFileText(scope.root() / (".tmp-" + dead + "-1"), "ACH_A\n");
  // Not this program's, or of a process that still runs (its write may be under way).
  const std::vector<std::filesystem::path> kept = {cloud / (".tmp-" + running + "-0"),
                                                   cloud / ".tmp-", cloud / ".tmp-12x-0",
                                                   cloud / ".tmp-12-", scope.root() / "notes.txt"};
  for (const auto& file : kept) testing::WriteFileText(file, "someone else's");
  const std::vector<std::filesystem::path> before = FilesBelow(scope.root());
  const std::size_t leftovers = before.size() - kept.size();
  ASSERT_EQ(leftovers, 4u);  // three put here and the killed write's

  LocalBackend next(LocalSettings::FromEnvironment());
  ISteamRemoteStorage& storage = *next.RemoteStorage();
  char buffer[16];
  // Never a save, by any name.
  EXPECT_EQ(storage.GetFileSize(name.c_str()), 0);
  for (const auto& file : before) {
    const std::string leftover = file.filename().string();
    EXPECT_EQ(storage.GetFileSize(leftover.c_str()), 0) << leftover;
    EXPECT_EQ(storage.FileRead(leftover.c_str(), buffer, sizeof buffer), 0) << leftover;
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(next.Init());
  ::testing::internal::GetCapturedStderr();
  std::vector<std::filesystem::path> expected;
  for (const auto& file : kept) expected.push_back(std::filesystem::relative(file, scope.root()));
  std::vector<std::filesystem::path> after = FilesBelow(scope.root());
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(storage.GetFileSize(name.c_str()), 0);
  ASSERT_TRUE(storage.FileWrite(name.c_str(), "a whole save", 12));
  EXPECT_EQ(storage.GetFileSize(name.c_str()), 12);
}
#endif

TEST(LocalCloudRootTest, ARootThatCannotBeCreatedFailsEveryOperationWithoutCrashing) {
  testing::TempDir dir;
  const std::filesystem::path blocker = dir.path() / "file";
  testing::WriteFileText(blocker, "not a folder");
  LocalSettings settings;
  settings.root = blocker / "root";
  LocalBackend backend(settings);
  ASSERT_TRUE(backend.Init());
  char buffer[4];
  EXPECT_FALSE(backend.RemoteStorage()->FileWrite("slot", "x", 1));
  EXPECT_EQ(backend.RemoteStorage()->FileRead("slot", buffer, 4), 0);
  EXPECT_FALSE(backend.UserStats()->StoreStats());
  EXPECT_EQ(ReadFileText(blocker), "not a folder");
}

TEST(AtomicFileTest, ATargetThatCannotBeReplacedFailsAndRemovesTheTemporary) {
  testing::TempDir dir;
  // rename() cannot put a file over a folder that holds something.
  std::filesystem::create_directories(dir.path() / "target" / "inside");
  EXPECT_FALSE(WriteFileAtomically(dir.path(), "target", "bytes"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target" / "inside"));
  EXPECT_TRUE(FilesBelow(dir.path()).empty());
}

TEST(CloudNameEncodingTest, LettersOfEitherCaseAndEscapesMapToDistinctFiles) {
  // Distinct even where the file system folds letter case.
  std::set<std::string> seen;
  for (const char* name : {"A", "a", "%41", "%2541", "a.b", "a%2Eb", "ab", "AB", "a_b", "a-b"}) {
    std::string folded = EncodeCloudName(name).string();
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(seen.insert(folded).second) << name;
  }
  EXPECT_EQ(EncodeCloudName("save_slot-1"), std::filesystem::path("save_slot-1"));
  EXPECT_EQ(EncodeCloudName("A/."), std::filesystem::path("%41%2F%2E"));
}

TEST(CloudNameEncodingTest, LongNamesAreCutIntoFoldersOfAFixedLengthEvenInsideAnEscape) {
  constexpr std::size_t kPiece = LocalRemoteStorage::kPieceLength;
  const std::string piece(kPiece, 'a');
  const struct {
    std::string name;
    std::filesystem::path expected;
  } cases[] = {
      {piece, piece},
      {piece + "b", std::filesystem::path(piece + "+") / "b"},
      {piece + piece + "bc", std::filesystem::path(piece + "+") / (piece + "+") / "bc"},
      // The escape of 'A' is cut after its '%'.
      {std::string(kPiece - 1, 'a') + "A",
       std::filesystem::path(std::string(kPiece - 1, 'a') + "%+") / "41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeCloudName(c.name), c.expected) << c.name.size();
    EXPECT_EQ(EncodeCloudName(c.name).native(), c.expected.native()) << c.name.size();
  }
}

}  // namespace
}  // namespace quorel::steam
