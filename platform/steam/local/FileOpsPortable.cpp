// The file operations that need no system call of their own, the same on every system.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "FileOps.h"

namespace quorel::steam {

std::string FileError::Text() const {
  return path + ": " + reason;
}

// Starts out empty through the member defaults, so the swap leaves the source empty.
OpenFile::OpenFile(OpenFile&& other) noexcept {
  *this = std::move(other);
}

// The swap hands the target's former file to the source, which lets go of it later. The fields
// must move together: on Windows size_ alone says whether the object is valid.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  std::swap(identity_, other.identity_);
  std::swap(size_, other.size_);
  return *this;
}

FileLock::~FileLock() {
  Release();
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& root,
                                         const std::filesystem::path& relative,
                                         std::size_t maxBytes, FileError* error) {
  const OpenFile file = OpenFile::Open(root, relative, error);
  if (!file.Valid()) return std::nullopt;
  const auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (error != nullptr) *error = FileError{(root / relative).string(), std::move(reason)};
    return std::nullopt;
  };
  const long long size = file.Size();
  if (size < 0) return fail("its size cannot be read");
  // Checked before the allocation. With maxBytes at 100, a file of 100 bytes passes and one of 101
  // fails.
  if (std::size_t(size) > maxBytes) {
    return fail("larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::string bytes(std::size_t(size), '\0');
  const long read = file.Read(bytes.data(), bytes.size());
  if (read < 0) return fail("it cannot be read");
  // A file that shrank since it was opened gives fewer bytes: 7 read of 10 leave a string of 7.
  bytes.resize(std::size_t(read));
  return bytes;
}

bool IsTemporaryName(std::string_view name) {
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dash = name.find('-');
  // Of .tmp-4321-0, 4321-0 is left here and the dash is at 4. Names without a number on either
  // side, such as .tmp--1 or .tmp-12-, are refused.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

long TemporaryOwner(std::string_view name) {
  long pid = 0;
  for (const char c : name.substr(kTemporaryPrefix.size())) {
    if (c == '-') break;
    // The guard keeps the result below 1000000000, which fits a 32-bit long; further digits are
    // dropped.
    if (pid < 100000000) pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace quorel::steam
