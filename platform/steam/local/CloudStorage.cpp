#include "CloudStorage.h"

#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "FileOps.h"

namespace quorel::steam {
namespace {

bool KeptAsIs(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

}  // namespace

std::filesystem::path EncodeCloudName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size() * 3);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptAsIs(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0xF]);
    }
  }
  std::filesystem::path path;
  std::size_t start = 0;
  while (encoded.size() - start > LocalRemoteStorage::kPieceLength) {
    path /= encoded.substr(start, LocalRemoteStorage::kPieceLength) + "+";
    start += LocalRemoteStorage::kPieceLength;
  }
  path /= encoded.substr(start);
  return path;
}

LocalRemoteStorage::LocalRemoteStorage(std::filesystem::path cloudDir)
    : cloudDir_(std::move(cloudDir)) {}

bool LocalRemoteStorage::PathOf(const char* name, std::filesystem::path* path) const {
  if (name == nullptr || cloudDir_.empty()) return false;
  const std::size_t length = ::strnlen(name, kMaxCloudNameBytes + 1);
  if (length == 0 || length > kMaxCloudNameBytes) return false;
  *path = cloudDir_ / EncodeCloudName(std::string_view(name, length));
  return true;
}

bool LocalRemoteStorage::FileWrite(const char* name, const void* data, int32 size) {
  std::filesystem::path path;
  if (!PathOf(name, &path)) return false;
  if (size < 0 || size > kMaxCloudFileBytes || (data == nullptr && size > 0)) return false;
  const std::filesystem::path dir = path.parent_path();
  if (!MakeDirectories(dir)) return false;
  const std::string_view bytes(size > 0 ? static_cast<const char*>(data) : "", std::size_t(size));
  return WriteFileAtomically(dir, path.filename().string(), bytes);
}

int32 LocalRemoteStorage::FileRead(const char* name, void* data, int32 size) {
  std::filesystem::path path;
  if (!PathOf(name, &path) || data == nullptr || size <= 0) return 0;
  const long read = ReadFilePrefix(path, data, std::size_t(size));
  return read > 0 ? int32(read) : 0;
}

bool LocalRemoteStorage::FileDelete(const char* name) {
  std::filesystem::path path;
  if (!PathOf(name, &path) || !RemoveRegularFile(path)) return false;
  // Folders of a long name go with its file; removal stops at the first one that still
  // holds something (another long name sharing the start).
  const std::filesystem::path relative = EncodeCloudName(name);
  auto folders = std::distance(relative.begin(), relative.end()) - 1;
  for (std::filesystem::path dir = path.parent_path(); folders > 0; --folders) {
    if (!RemoveEmptyFolder(dir)) break;
    dir = dir.parent_path();
  }
  return true;
}

int32 LocalRemoteStorage::GetFileSize(const char* name) {
  std::filesystem::path path;
  if (!PathOf(name, &path)) return 0;
  const long long size = RegularFileSize(path);
  // A file larger than Steam allows (put there by hand) is not a cloud file.
  return size > 0 && size <= kMaxCloudFileBytes ? int32(size) : 0;
}

}  // namespace quorel::steam
