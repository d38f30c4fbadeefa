#include "FileOps.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::steam {
namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= std::size_t(written);
  }
  return true;
}

bool SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

bool MakeDirectories(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return std::filesystem::is_directory(dir, error);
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
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder's entry is on disk; the new content is in
  // place either way, so a failure here does not undo the write.
  SyncDirectory(dir);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
  const long long size = RegularFileSize(file);
  if (size < 0 || std::size_t(size) > maxBytes) return std::nullopt;
  std::string bytes(std::size_t(size), '\0');
  const long read = ReadFilePrefix(file, bytes.data(), bytes.size());
  if (read < 0) return std::nullopt;
  bytes.resize(std::size_t(read));
  return bytes;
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
  SyncDirectory(file.parent_path());
  return true;
}

bool RemoveEmptyFolder(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::remove(dir, error);
}

}  // namespace quorel::steam
