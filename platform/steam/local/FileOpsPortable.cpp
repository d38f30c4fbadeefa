// The file operations that need no system call of their own, the same on every system.
#include <optional>
#include <string>
#include <string_view>

#include "FileOps.h"

namespace quorel::steam {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
  const long long size = RegularFileSize(file);
  if (size < 0 || std::size_t(size) > maxBytes) return std::nullopt;
  std::string bytes(std::size_t(size), '\0');
  const long read = ReadFilePrefix(file, bytes.data(), bytes.size());
  if (read < 0) return std::nullopt;
  bytes.resize(std::size_t(read));
  return bytes;
}

bool IsTemporaryName(std::string_view name) {
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dash = name.find('-');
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
    if (pid < 100000000) pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace quorel::steam
