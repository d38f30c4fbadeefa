// Crash safety of the local Steam Cloud: a writer process saves large values to a few
// keys through ISteamRemoteStorage::FileWrite, one after the other, and is killed with
// SIGKILL at a random moment; then, as the game would at its next start, the Steam layer
// is started on the same folder and every file must hold either its content from before
// the write that was cut off or that write's whole new content: never a torn, empty or
// missing one. The temporary file a killed write leaves must be gone after that start.
//
//   cloud_crash_test [TRIALS [VALUE_BYTES]]       default 200 trials of 1 MiB values (ctest: 300)
//
// Every write is recognisable: value(key, generation) is a header naming both, then the
// generation's text repeated up to the size. The writer numbers its writes on from the
// generation it is given (the next write goes to key generation % KEYS) and reports each
// completed write on its standard output, so the checker knows for every key the last
// content that must be there and which single write may have been under way.
//
// Prints the trials and their outcomes; exits 1 when any file was wrong.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "steam/steam_api.h"

namespace {

constexpr int kKeys = 3;

std::string KeyName(int key) {
  return "storesave" + std::to_string(key);
}

std::string Value(int key, long generation, size_t size) {
  std::string value =
      "key " + std::to_string(key) + " generation " + std::to_string(generation) + "\n";
  std::string filler = std::to_string(generation) + " ";
  while (filler.size() < size) filler += filler;
  value += filler;
  value.resize(size);
  return value;
}

bool StartSteam(const std::filesystem::path& root) {
  ::setenv("QUOREL_STEAM", "local", 1);
  ::setenv("QUOREL_STEAM_DIR", root.c_str(), 1);
  return SteamAPI_Init() && SteamRemoteStorage() != nullptr;
}

// StartSteam with the layer's start-up line (one per trial) kept off standard error.
bool StartSteamQuietly(const std::filesystem::path& root) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, 2);
  const bool started = StartSteam(root);
  std::fflush(stderr);
  if (saved >= 0) ::dup2(saved, 2);
  if (saved >= 0) ::close(saved);
  if (null >= 0) ::close(null);
  return started;
}

// The writer: writes generation, generation + 1, ... until killed; prints "ready" once
// started, then the generation of each completed write.
int Write(const std::filesystem::path& root, long generation, size_t size) {
  if (!StartSteam(root)) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;; ++generation) {
    const int key = int(generation % kKeys);
    const std::string value = Value(key, generation, size);
    if (!SteamRemoteStorage()->FileWrite(KeyName(key).c_str(), value.data(), int32(value.size()))) {
      std::fprintf(stderr, "cloud_crash_test: write of generation %ld failed\n", generation);
      return 3;
    }
    std::printf("%ld\n", generation);
    std::fflush(stdout);
  }
}

struct Writer {
  pid_t pid = -1;
  FILE* reports = nullptr;
};

Writer StartWriter(const std::filesystem::path& root, long generation, size_t size) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(channel[1], 1);
    // The start-up line of the Steam layer, once per trial, would drown the report.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close(channel[0]);
    ::close(channel[1]);
    const std::string generationText = std::to_string(generation);
    const std::string sizeText = std::to_string(size);
    ::execl("/proc/self/exe", "cloud_crash_test", "write", root.c_str(), generationText.c_str(),
            sizeText.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(channel[1]);
  if (pid < 0) {
    ::close(channel[0]);
    return {};
  }
  return {pid, ::fdopen(channel[0], "r")};
}

// Reads one report line; empty at the end of the writer's output.
std::string ReadLine(FILE* in) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line.push_back(char(c));
  return line;
}

int TemporaryFiles(const std::filesystem::path& dir) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().rfind('.', 0) == 0) ++count;
  }
  return count;
}

struct Outcomes {
  int trials = 0;
  int completedWrites = 0;
  int filesOld = 0;         // the content from before the cut-off write
  int filesNew = 0;         // the cut-off write's whole content
  int wrong = 0;            // torn, empty, missing or another write's content
  int temporariesLeft = 0;  // kills that landed inside a write, before its rename
  int temporariesKept = 0;  // still there after the next start
};

int Check(int trials, size_t size) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorel-crash-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path root = pattern;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMicros(0, 40000);

  // The generation each key's file holds (none: never written).
  std::map<int, std::optional<long>> holds;
  for (int key = 0; key < kKeys; ++key) holds[key] = std::nullopt;
  long next = 0;
  Outcomes outcomes;
  for (int trial = 0; trial < trials; ++trial) {
    Writer writer = StartWriter(root, next, size);
    if (writer.pid < 0 || !writer.reports) {
      std::fprintf(stderr, "cloud_crash_test: cannot start the writer\n");
      return 2;
    }
    if (ReadLine(writer.reports) != "ready") {
      std::fprintf(stderr, "cloud_crash_test: the writer did not start\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    // What the writer reported before it died: every write up to `next - 1` is complete.
    for (std::string line; !(line = ReadLine(writer.reports)).empty();) {
      const long done = std::strtol(line.c_str(), nullptr, 10);
      holds[int(done % kKeys)] = done;
      next = done + 1;
      ++outcomes.completedWrites;
    }
    std::fclose(writer.reports);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      std::fprintf(stderr, "cloud_crash_test: the writer ended before the kill (status %d)\n",
                   status);
      return 2;
    }
    ++outcomes.trials;

    const int leftBehind = TemporaryFiles(root / "cloud");
    outcomes.temporariesLeft += leftBehind;
    // The next start of the game.
    if (!StartSteamQuietly(root)) {
      std::fprintf(stderr, "cloud_crash_test: the Steam layer does not start again\n");
      return 2;
    }
    outcomes.temporariesKept += TemporaryFiles(root / "cloud");

    const int cutKey = int(next % kKeys);
    for (int key = 0; key < kKeys; ++key) {
      ISteamRemoteStorage* storage = SteamRemoteStorage();
      const std::string name = KeyName(key);
      const int32 fileSize = storage->GetFileSize(name.c_str());
      std::string bytes(size_t(fileSize > 0 ? fileSize : 0), '\0');
      if (fileSize > 0)
        bytes.resize(size_t(storage->FileRead(name.c_str(), bytes.data(), fileSize)));
      const bool old = holds[key] ? bytes == Value(key, *holds[key], size) : fileSize == 0;
      const bool fresh = key == cutKey && bytes == Value(key, next, size);
      if (old) {
        ++outcomes.filesOld;
      } else if (fresh) {
        ++outcomes.filesNew;
        holds[key] = next;
        ++next;
      } else {
        ++outcomes.wrong;
        std::fprintf(stderr,
                     "cloud_crash_test: trial %d: %s holds %d bytes starting \"%.40s\", expected "
                     "generation %ld%s\n",
                     trial, name.c_str(), fileSize, bytes.c_str(), holds[key].value_or(-1),
                     key == cutKey ? (" or " + std::to_string(next)).c_str() : "");
      }
    }
  }

  std::error_code error;
  std::filesystem::remove_all(root, error);
  std::printf(
      "cloud crash safety: %d trials, %zu-byte values to %d keys, SIGKILL at random moments; "
      "%d writes completed before the kills; after each kill the files held: %d their old "
      "content, %d the cut-off write's whole new content, %d something else (torn, empty or "
      "missing); %d kills landed inside a write and left its temporary file, %d of those "
      "still there after the next start\n",
      outcomes.trials, size, kKeys, outcomes.completedWrites, outcomes.filesOld, outcomes.filesNew,
      outcomes.wrong, outcomes.temporariesLeft, outcomes.temporariesKept);
  return outcomes.wrong == 0 && outcomes.temporariesKept == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "write") {
    return Write(argv[2], std::strtol(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  const size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : size_t{1} << 20;
  return Check(trials, size);
}
