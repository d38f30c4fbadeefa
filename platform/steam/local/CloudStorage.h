// Steam Cloud files of the local emulation: one file on disk per cloud name.
//
// File names on disk. A cloud name is an arbitrary byte string of 1 to 260 bytes. Every
// byte outside [a-z0-9_-] is written as '%' and two upper-case hex digits ("A" -> "%41",
// "." -> "%2E", "/" -> "%2F", "%" -> "%25"), so a name can never leave the folder, start
// with a dot, name "." or "..", or meet another name that differs only in letter case.
// The encoded text is cut into pieces of kPieceLength characters; every piece but the
// last is a folder whose name ends in '+', the last piece is the file. That keeps each
// path component under the file system's limit, and since '+' never comes out of the
// encoding no file can share a name with a folder. Temporary files start with '.', which
// the encoding never produces either.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "steam/steam_api.h"

namespace quorel::steam {

inline constexpr std::size_t kMaxCloudNameBytes = 260;
inline constexpr int32 kMaxCloudFileBytes = 104857600;  // 100 MiB

// The path, relative to the cloud folder, of a cloud name (which must be valid).
std::filesystem::path EncodeCloudName(std::string_view name);

// UI thread. Every operation answers false or 0 for a null, empty or too long name.
class LocalRemoteStorage final : public ISteamRemoteStorage {
 public:
  static constexpr std::size_t kPieceLength = 128;

  explicit LocalRemoteStorage(std::filesystem::path cloudDir);

  bool FileWrite(const char* name, const void* data, int32 size) override;
  int32 FileRead(const char* name, void* data, int32 size) override;
  bool FileDelete(const char* name) override;
  int32 GetFileSize(const char* name) override;

 private:
  // False (and an empty result) when the name is not a valid cloud name.
  bool PathOf(const char* name, std::filesystem::path* path) const;

  std::filesystem::path cloudDir_;
};

}  // namespace quorel::steam
