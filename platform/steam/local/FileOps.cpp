#include "FileOps.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::steam {
namespace {

constexpr std::size_t kMaxFolderPath = 4096;

std::atomic<SyncFunction> syncFunction{nullptr};

int Sync(int fd, const char* path) {
  const SyncFunction sync = syncFunction.load(std::memory_order_acquire);
  return sync != nullptr ? sync(fd, path) : ::fsync(fd);
}

bool SyncDirectory(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = Sync(fd, dir) == 0;
  ::close(fd);
  return synced;
}

bool IsDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Syncs the folder that holds path[0..end of path), whose last separator is at `separator`
// (npos: none, so the working folder).
void SyncParent(char* path, std::size_t separator) {
  if (separator == std::string_view::npos) {
    SyncDirectory(".");
  } else if (separator == 0) {
    SyncDirectory("/");
  } else {
    path[separator] = '\0';
    SyncDirectory(path);
    path[separator] = '/';
  }
}

// mkdir -p over a writable copy of the path of `length` bytes, component by component. The
// folder's entry is synced into its parent for each folder made; a failed sync leaves the
// folder in place, since only its durability is at stake.
bool MakeFoldersIn(char* path, std::size_t length) {
  if (length == 0) return false;
  std::size_t separator = std::string_view::npos;  // the one before the current component
  for (std::size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    if (i > 0 && path[i - 1] != '/') {
      const char saved = path[i];
      path[i] = '\0';
      const bool made = ::mkdir(path, 0700) == 0;
      const bool existed = !made && errno == EEXIST;
      if (made) SyncParent(path, separator);
      path[i] = saved;
      if (!made && !existed) return false;
    }
    if (i < length) separator = i;
  }
  return IsDirectory(path);
}

std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool StillRunning(long pid) {
  if (pid <= 0) return false;
  if (pid == long(::getpid())) return false;  // this process writes nothing while it starts
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= std::size_t(written);
  }
  return true;
}

bool MakeFolders(const char* dir) {
  char copy[kMaxFolderPath];
  const std::size_t length = ::strnlen(dir, sizeof copy);
  if (length >= sizeof copy) return false;
  std::memcpy(copy, dir, length + 1);
  return MakeFoldersIn(copy, length);
}

bool MakeDirectories(const std::filesystem::path& dir) {
  std::string copy = dir.string();
  return MakeFoldersIn(copy.data(), copy.size());
}

bool WriteFileAtomically(const std::filesystem::path& dir, const std::string& name,
                         std::string_view bytes) {
  const std::filesystem::path target = dir / name;
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = dir / TemporaryName();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  ok = ok && Sync(fd, temporary.c_str()) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder's entry is on disk; the new content is in
  // place either way, so a failure here does not undo the write.
  SyncDirectory(dir.c_str());
  return true;
}

long ReadFilePrefix(const std::filesystem::path& file, void* data, std::size_t size) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  char* out = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(fd, out + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -1;
    }
    if (got == 0) break;
    total += std::size_t(got);
  }
  ::close(fd);
  return long(total);
}

long long RegularFileSize(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}

bool RemoveRegularFile(const std::filesystem::path& file) {
  if (RegularFileSize(file) < 0) return false;
  if (::unlink(file.c_str()) != 0) return false;
  SyncDirectory(file.parent_path().c_str());
  return true;
}

bool RemoveEmptyFolder(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::remove(dir, error);
}

int SweepTemporaryFiles(const std::filesystem::path& dir, bool recursive) {
  namespace fs = std::filesystem;
  std::vector<fs::path> leftovers;
  std::error_code error;
  const auto consider = [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    if (IsTemporaryName(name) && entry.is_regular_file(typeError) &&
        !StillRunning(TemporaryOwner(name))) {
      leftovers.push_back(entry.path());
    }
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      consider(*it);
    }
  } else {
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      consider(*it);
    }
  }
  int removed = 0;
  for (const fs::path& file : leftovers) {
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  return removed;
}

void SetSyncForTesting(SyncFunction sync) {
  syncFunction.store(sync, std::memory_order_release);
}

}  // namespace quorel::steam
