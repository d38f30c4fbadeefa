#include "CloudStorage.h"

#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "../Diagnostics.h"
#include "FileOps.h"

namespace quorel::steam {
namespace {

// Upper-case letters are left out on purpose, and the explicit ranges keep the result independent
// of the locale.
bool KeptAsIs(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

constexpr char kSeparator = char(std::filesystem::path::preferred_separator);

// The path of the prefix followed by the encoded name, cut into folders of kPieceLength bytes.
std::filesystem::path EncodedPath(std::string_view prefix, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte takes at most three, each piece two more ('+' and the separator).
  out.reserve(prefix.size() + name.size() * 3 + name.size() * 6 / LocalRemoteStorage::kPieceLength +
              2);
  out.append(prefix);
  std::size_t piece = 0;
  const auto put = [&](char c) {
    if (piece == LocalRemoteStorage::kPieceLength) {
      out.push_back('+');
      out.push_back(kSeparator);
      piece = 0;
    }
    out.push_back(c);
    ++piece;
  };
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptAsIs(byte)) {
      put(c);
    } else {
      put('%');
      put(kHex[byte >> 4]);
      put(kHex[byte & 0xF]);
    }
  }
  return std::filesystem::path(std::move(out));
}

}  // namespace

std::filesystem::path EncodeCloudName(std::string_view name) {
  return EncodedPath({}, name);
}

LocalRemoteStorage::LocalRemoteStorage(std::filesystem::path root) : root_(std::move(root)) {}

bool LocalRemoteStorage::PathOf(const char* name, std::filesystem::path* path) const {
  if (name == nullptr || root_.empty()) return false;
  const std::size_t length = ::strnlen(name, kMaxCloudNameBytes + 1);
  if (length == 0 || length > kMaxCloudNameBytes) return false;
  static const std::string kPrefix = std::string(kCloudFolder) + kSeparator;
  *path = EncodedPath(kPrefix, std::string_view(name, length));
  return true;
}

bool LocalRemoteStorage::FileWrite(const char* name, const void* data, int32 size) {
  // Comes before any check, so even a refused write ends the pairing and a later FileRead opens
  // the file afresh.
  Forget();
  std::filesystem::path path;
  if (!PathOf(name, &path)) return false;
  if (size < 0 || size > kMaxCloudFileBytes || (data == nullptr && size > 0)) return false;
  const std::string_view bytes(size > 0 ? static_cast<const char*>(data) : "", std::size_t(size));
  FileError error;
  if (WriteFileAtomically(root_, path, bytes, &error)) return true;
  Diagnose("cannot save " + error.Text());
  return false;
}

int32 LocalRemoteStorage::FileRead(const char* name, void* data, int32 size) {
  // The file GetFileSize kept was found under this very name, so its path is
  // already known: the pair works out a name's path once.
  const bool sized = sizedFile_.Valid() && name != nullptr && sizedName_ == name;
  std::filesystem::path path;
  if (data == nullptr || size <= 0 || (!sized && !PathOf(name, &path))) {
    Forget();
    return 0;
  }
  OpenFile file;
  if (sized) {
    file = std::move(sizedFile_);
    path = std::move(sizedPath_);
  } else {
    FileError error;
    file = OpenFile::Open(root_, path, &error);
    if (!file.Valid() && !error.missing) Diagnose("cannot read " + error.Text());
  }
  // Also clears the name and path after the move above, so a second FileRead of the same name
  // reopens the file and starts over.
  Forget();
  if (!file.Valid()) return 0;
  const long read = file.Read(data, std::size_t(size));
  if (read < 0) Diagnose("cannot read " + (root_ / path).string());
  return read > 0 ? int32(read) : 0;
}

bool LocalRemoteStorage::FileDelete(const char* name) {
  Forget();
  std::filesystem::path path;
  if (!PathOf(name, &path)) return false;
  FileError error;
  if (!RemoveRegularFile(root_, path, &error)) {
    if (!error.missing) Diagnose("cannot delete " + error.Text());
    return false;
  }
  // Folders of a long name go with its file; removal stops at the first one that still
  // holds something (another long name sharing the start).
  const std::filesystem::path relative = EncodeCloudName(name);
  // Counts only the folders made from the name: three components give 2, a short name gives 0.
  // This bound keeps the loop from reaching the cloud folder itself.
  auto folders = std::distance(relative.begin(), relative.end()) - 1;
  for (std::filesystem::path dir = path.parent_path(); folders > 0; --folders) {
    if (!RemoveEmptyFolder(root_, dir)) break;
    dir = dir.parent_path();
  }
  return true;
}

int32 LocalRemoteStorage::GetFileSize(const char* name) {
  Forget();
  std::filesystem::path path;
  if (!PathOf(name, &path)) return 0;
  FileError error;
  OpenFile file = OpenFile::Open(root_, path, &error);
  if (!file.Valid()) {
    if (!error.missing) Diagnose("cannot read " + error.Text());
    return 0;
  }
  const long long size = file.Size();
  // A file larger than Steam allows (put there by hand) is not a cloud file.
  if (size > kMaxCloudFileBytes) {
    Diagnose("ignoring " + (root_ / path).string() + ": larger than " +
             std::to_string(kMaxCloudFileBytes) + " bytes");
  }
  // Nothing is kept on this path. The check also makes the narrowing to int32 below lossless.
  if (size <= 0 || size > kMaxCloudFileBytes) return 0;
  sizedName_ = name;
  sizedPath_ = std::move(path);
  sizedFile_ = std::move(file);
  return int32(size);
}

void LocalRemoteStorage::Forget() {
  sizedFile_ = OpenFile();
  sizedName_.clear();
  sizedPath_.clear();
}

}  // namespace quorel::steam
