#include "FileOps.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorel::steam {
namespace {

constexpr std::size_t kMaxFolderPath = 4096;

std::atomic<SyncFunction> syncFunction{nullptr};
std::atomic<FaultFunction> faultFunction{nullptr};

// Answers as fsync does: 0, or -1 with errno set. A hook stands in for fsync completely, so with
// one set nothing is flushed unless the hook does it.
int Sync(int fd, const char* path) {
  const SyncFunction sync = syncFunction.load(std::memory_order_acquire);
  return sync != nullptr ? sync(fd, path) : ::fsync(fd);
}

// Async-signal-safe: the injected errno for the step, or 0.
int Fault(FileStep step, const char* path) {
  const FaultFunction fault = faultFunction.load(std::memory_order_acquire);
  return fault != nullptr ? fault(step, path) : 0;
}

// ELOOP gets its own wording because the usual message speaks of too many links, while the opens
// below the root report it for a single refused one.
void SetError(FileError* error, std::string path, int code) {
  if (error == nullptr) return;
  error->path = std::move(path);
  error->missing = code == ENOENT;
  error->reason = code == ELOOP ? "a symbolic link, which is not followed"
                                : std::generic_category().message(code);
}

void SetError(FileError* error, std::string path, const char* reason) {
  if (error == nullptr) return;
  error->path = std::move(path);
  error->missing = false;
  error->reason = reason;
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping leaves the old descriptor in `other`, which closes it on destruction. That is how
  // OpenFolderBelow drops a parent folder once its child is open.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

bool SyncDirectory(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = Sync(fd, dir) == 0;
  ::close(fd);
  return synced;
}

// A folder's errno-style state: 0 when it is one, else why not (ENOTDIR when something else
// is there).
int FolderState(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Syncs the folder that holds path[0..end of path), whose last separator is at `separator`
// (npos: none, so the working folder).
void SyncParent(char* path, std::size_t separator) {
  if (separator == std::string_view::npos) {
    SyncDirectory(".");
  } else if (separator == 0) {
    SyncDirectory("/");
  } else {
    // Cuts the path in place, without an allocation, and restores it because the caller goes on
    // using the buffer. For /a/b with the separator at 2, the folder synced is /a.
    path[separator] = '\0';
    SyncDirectory(path);
    path[separator] = '/';
  }
}

// mkdir -p over a writable copy of the path of `length` bytes, component by component. The
// folder's entry is synced into its parent for each folder made; a failed sync leaves the
// folder in place, since only its durability is at stake. Leaves errno telling why on failure.
bool MakeFoldersIn(char* path, std::size_t length) {
  if (length == 0) {
    errno = ENOENT;
    return false;
  }
  std::size_t separator = std::string_view::npos;  // the one before the current component
  for (std::size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    // Skips the empty component before a leading slash and between doubled ones. In /a//b the
    // folders tried are /a at i = 2 and /a//b at i = 5, where the terminator ends the last
    // component.
    if (i > 0 && path[i - 1] != '/') {
      const char saved = path[i];
      path[i] = '\0';
      // The hook is asked just for folders that are not there. mkdir still runs on an existing
      // folder, and its EEXIST is accepted below.
      const int fault = FolderState(path) == 0 ? 0 : Fault(FileStep::kCreate, path);
      const bool made = fault == 0 && ::mkdir(path, 0700) == 0;
      // Saved at once, as the sync that follows may overwrite errno.
      const int code = fault != 0 ? fault : errno;
      const bool existed = !made && code == EEXIST;
      if (made) SyncParent(path, separator);
      path[i] = saved;
      if (!made && !existed) {
        errno = code;
        return false;
      }
    }
    if (i < length) separator = i;
  }
  // EEXIST above may have come from a plain file, so what is there now decides: a file gives
  // ENOTDIR, and success leaves errno at 0.
  const int state = FolderState(path);
  errno = state;
  return state == 0;
}

// Process 4321 gets .tmp-4321-0, then .tmp-4321-1. The counter is shared by the threads of the
// process, so two writes under way do not pick the same name.
std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Signal 0 delivers nothing and just checks that the process can be signalled; EPERM means it
// exists under another user. A file with this process's own id is taken as left by an earlier
// process that had the same id.
bool StillRunning(long pid) {
  if (pid <= 0) return false;
  if (pid == long(::getpid())) return false;  // this process writes nothing while it starts
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int FolderOpenError(int dir, const char* name, int code) {
  struct stat info {};
  if (code == ENOTDIR && ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return ELOOP;
  }
  return code;
}

namespace {

// Appends a name to a path, with a separator unless the path ends in one or is empty.
void AppendName(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  AppendName(path, name);
  return path;
}

// A relative path's folders and its last name, as views of its own text: the name runs to
// the end of the text, so it is a C string.
struct Parts {
  std::string_view folders;
  const char* leaf;
};

// Whether the kernel can open a path below a folder in one call (openat2, Linux 5.6 on);
// cleared the first time it says it cannot (an older kernel, a sandbox that refuses it).
std::atomic<bool> openBelowWorks{true};

// root/relative opened with `flags` in one call: as the walk of OpenFolderBelow does, no link
// is followed below the root and nothing outside it is reached. Invalid when the kernel cannot,
// when the path does not open so (the walk then finds out why and says it), or while faults
// are injected (they are injected into the walk's steps).
Descriptor OpenBelowAtOnce(const std::filesystem::path& root, const std::filesystem::path& relative,
                           int flags) {
  if (!openBelowWorks.load(std::memory_order_relaxed) ||
      faultFunction.load(std::memory_order_acquire) != nullptr) {
    return {};
  }
  const Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return {};
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir.Get(), relative.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) {
    openBelowWorks.store(false, std::memory_order_relaxed);
  }
  return Descriptor(fd < 0 ? -1 : static_cast<int>(fd));
}

Parts PartsOf(const std::filesystem::path& relative) {
  const std::string& text = relative.native();
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {{}, text.c_str()};
  return {std::string_view(text).substr(0, slash), text.c_str() + slash + 1};
}

// The folder root/folders, opened one component at a time without following a link below
// the root; with create, the missing ones are made (each synced into its parent). *at gets
// the folder's path, with room for `room` more bytes.
Descriptor OpenFolderBelow(const std::filesystem::path& root, std::string_view folders, bool create,
                           std::string* at, FileError* error, std::size_t room = 0) {
  std::string path;
  path.reserve(root.native().size() + folders.size() + room + 2);
  path.append(root.native());
  if (create && !MakeDirectories(root)) {
    SetError(error, path, errno);
    return {};
  }
  if (const int fault = Fault(FileStep::kOpenFolder, path.c_str())) {
    SetError(error, path, fault);
    return {};
  }
  Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    SetError(error, path, errno);
    return {};
  }
  std::string name;
  for (std::size_t start = 0; start < folders.size();) {
    std::size_t end = folders.find('/', start);
    if (end == std::string_view::npos) end = folders.size();
    name.assign(folders.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const std::size_t parentSize = path.size();
    AppendName(path, name);
    if (const int fault = Fault(FileStep::kOpenFolder, path.c_str())) {
      SetError(error, path, fault);
      return {};
    }
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor next(::openat(dir.Get(), name.c_str(), kFolderFlags));
    if (!next.Valid() && errno == ENOENT && create) {
      const int fault = Fault(FileStep::kCreate, path.c_str());
      if (fault == 0 && ::mkdirat(dir.Get(), name.c_str(), 0700) == 0) {
        Sync(dir.Get(), path.substr(0, parentSize).c_str());
      } else if (const int code = fault != 0 ? fault : errno; code != EEXIST) {
        SetError(error, path, code);
        return {};
      }
      next = Descriptor(::openat(dir.Get(), name.c_str(), kFolderFlags));
    }
    if (!next.Valid()) {
      SetError(error, path, FolderOpenError(dir.Get(), name.c_str(), errno));
      return {};
    }
    dir = std::move(next);
  }
  if (at != nullptr) *at = std::move(path);
  return dir;
}

}  // namespace

// An interrupted write is repeated with the same bytes, and a short one moves the pointer on: 10
// bytes written as 6 and 4 take two turns. On failure part of the data may already be in the file.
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

// Works on the stack because allocating is not allowed in a signal handler. A path of 4096 bytes
// or more fails with ENAMETOOLONG before anything is created.
bool MakeFolders(const char* dir) {
  char copy[kMaxFolderPath];
  const std::size_t length = ::strnlen(dir, sizeof copy);
  if (length >= sizeof copy) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(copy, dir, length + 1);
  return MakeFoldersIn(copy, length);
}

// The string can be cut and mended in place: at its end MakeFoldersIn writes a terminator over the
// one already there, which std::string permits.
bool MakeDirectories(const std::filesystem::path& dir) {
  std::string copy = dir.string();
  return MakeFoldersIn(copy.data(), copy.size());
}

bool MakeFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                      FileError* error) {
  return OpenFolderBelow(root, relative.native(), true, nullptr, error).Valid();
}

bool WriteFileAtomically(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::string_view bytes, FileError* error) {
  const Parts parts = PartsOf(relative);
  std::string dirPath;
  const Descriptor dir = OpenFolderBelow(root, parts.folders, true, &dirPath, error);
  if (!dir.Valid()) return false;
  const char* const leaf = parts.leaf;
  const std::string target = Join(dirPath, leaf);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = TemporaryName();
    const int fault = Fault(FileStep::kCreate, Join(dirPath, temporary).c_str());
    fd = fault != 0 ? -1
                    : ::openat(dir.Get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int code = fault != 0 ? fault : errno;
    if (fd < 0 && code != EEXIST) {
      SetError(error, dirPath, code);
      return false;
    }
  }
  if (fd < 0) {
    SetError(error, dirPath, EEXIST);
    return false;
  }
  const std::string temporaryPath = Join(dirPath, temporary);
  int code = 0;
  if (!WriteAll(fd, bytes.data(), bytes.size())) code = errno;
  if (code == 0 && Sync(fd, temporaryPath.c_str()) != 0) code = errno != 0 ? errno : EIO;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0) code = Fault(FileStep::kReplace, target.c_str());
  if (code == 0 && ::renameat(dir.Get(), temporary.c_str(), dir.Get(), leaf) != 0) {
    code = errno;
  }
  if (code != 0) {
    ::unlinkat(dir.Get(), temporary.c_str(), 0);
    SetError(error, target, code);
    return false;
  }
  // The rename is durable only once the folder's entry is on disk; the new content is in
  // place either way, so a failure here does not undo the write.
  Sync(dir.Get(), dirPath.c_str());
  return true;
}

bool RemoveRegularFile(const std::filesystem::path& root, const std::filesystem::path& relative,
                       FileError* error) {
  const Parts parts = PartsOf(relative);
  std::string dirPath;
  const Descriptor dir = OpenFolderBelow(root, parts.folders, false, &dirPath, error);
  if (!dir.Valid()) return false;
  const char* const leaf = parts.leaf;
  const std::string target = Join(dirPath, leaf);
  struct stat info {};
  if (::fstatat(dir.Get(), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    SetError(error, target, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    SetError(error, target, S_ISLNK(info.st_mode) ? ELOOP : EISDIR);
    if (error != nullptr && !S_ISLNK(info.st_mode)) error->reason = "not a regular file";
    return false;
  }
  const int fault = Fault(FileStep::kRemove, target.c_str());
  if (fault != 0 || ::unlinkat(dir.Get(), leaf, 0) != 0) {
    SetError(error, target, fault != 0 ? fault : errno);
    return false;
  }
  Sync(dir.Get(), dirPath.c_str());
  return true;
}

bool RemoveEmptyFolder(const std::filesystem::path& root, const std::filesystem::path& relative) {
  const Parts parts = PartsOf(relative);
  std::string dirPath;
  const Descriptor dir = OpenFolderBelow(root, parts.folders, false, &dirPath, nullptr);
  if (!dir.Valid()) return false;
  const char* const leaf = parts.leaf;
  if (Fault(FileStep::kRemove, Join(dirPath, leaf).c_str()) != 0) return false;
  return ::unlinkat(dir.Get(), leaf, AT_REMOVEDIR) == 0;
}

OpenFile::~OpenFile() {
  Close();
}

bool OpenFile::Valid() const {
  return handle_ != kInvalid;
}

void OpenFile::Close() {
  if (Valid()) ::close(int(std::exchange(handle_, kInvalid)));
}

OpenFile OpenFile::Open(const std::filesystem::path& root, const std::filesystem::path& relative,
                        FileError* error) {
  // Non-blocking, so that a FIFO put in the folder cannot hold the open up.
  constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // The file's path, for the errors below; worked out only when one is said.
  std::string target;
  Descriptor file = OpenBelowAtOnce(root, relative, kFileFlags);
  if (!file.Valid()) {
    const Parts parts = PartsOf(relative);
    const Descriptor dir =
        OpenFolderBelow(root, parts.folders, false, &target, error, relative.native().size());
    if (!dir.Valid()) return {};
    const char* const leaf = parts.leaf;
    AppendName(target, leaf);
    if (const int fault = Fault(FileStep::kOpenFile, target.c_str())) {
      SetError(error, target, fault);
      return {};
    }
    file = Descriptor(::openat(dir.Get(), leaf, kFileFlags));
    if (!file.Valid()) {
      SetError(error, target, errno);
      return {};
    }
  }
  const auto path = [&] {
    return target.empty() ? Join(root.native(), relative.native()) : target;
  };
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    SetError(error, path(), errno);
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    SetError(error, path(), "not a regular file");
    return {};
  }
  OpenFile opened;
  opened.handle_ = file.Release();
  opened.identity_[0] = static_cast<std::uint64_t>(info.st_dev);
  opened.identity_[1] = static_cast<std::uint64_t>(info.st_ino);
  opened.size_ = static_cast<long long>(info.st_size);
  return opened;
}

long long OpenFile::Size() const {
  return Valid() ? size_ : -1;
}

// pread takes its own offset, so a repeated call starts at byte 0 again. An end of file before
// size bytes, as after a truncation, gives a smaller count and not a failure.
long OpenFile::Read(void* data, std::size_t size) const {
  if (!Valid()) return -1;
  char* out = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::pread(int(handle_), out + total, size - total, off_t(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += std::size_t(got);
  }
  return long(total);
}

void FileLock::Release() {
  // Closing the descriptor lets go of the lock.
  if (Held()) ::close(int(std::exchange(handle_, kInvalid)));
}

FileLock FileLock::Acquire(const std::filesystem::path& root, const std::filesystem::path& relative,
                           FileError* error) {
  const Parts parts = PartsOf(relative);
  std::string dirPath;
  const Descriptor dir = OpenFolderBelow(root, parts.folders, true, &dirPath, error);
  if (!dir.Valid()) return {};
  const char* const leaf = parts.leaf;
  const std::string target = Join(dirPath, leaf);
  if (const int fault = Fault(FileStep::kCreate, target.c_str())) {
    SetError(error, target, fault);
    return {};
  }
  Descriptor file(::openat(dir.Get(), leaf, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.Valid()) {
    SetError(error, target, errno);
    return {};
  }
  while (::flock(file.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetError(error, target, errno);
      return {};
    }
  }
  FileLock lock;
  lock.handle_ = file.Release();
  return lock;
}

int SweepTemporaryFiles(const std::filesystem::path& dir, bool recursive) {
  namespace fs = std::filesystem;
  // Collected first and removed after the walk, as it is unspecified whether an iterator notices
  // entries that vanish under it.
  std::vector<fs::path> leftovers;
  std::error_code error;
  // A link in place of the folder leads outside the emulation's files.
  if (fs::is_symlink(fs::symlink_status(dir, error))) return 0;
  const auto consider = [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    // is_regular_file follows links, hence the separate link test. The name is checked first, so
    // TemporaryOwner gets one it can parse.
    if (IsTemporaryName(name) && entry.is_regular_file(typeError) && !entry.is_symlink(typeError) &&
        !StillRunning(TemporaryOwner(name))) {
      leftovers.push_back(entry.path());
    }
  };
  // By default the recursive walk does not enter linked folders. An error ends the walk, and what
  // was found until then is still removed.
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

// The release store pairs with the acquire load in Sync.
void SetSyncForTesting(SyncFunction sync) {
  syncFunction.store(sync, std::memory_order_release);
}

void SetFaultForTesting(FaultFunction fault) {
  faultFunction.store(fault, std::memory_order_release);
}

}  // namespace quorel::steam
