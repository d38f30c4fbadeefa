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

#include "FileOps.h"
#include "steam/steam_api.h"

namespace quorel::steam {

// The folder of the cloud files, under the emulation's root.
inline constexpr char kCloudFolder[] = "cloud";
inline constexpr std::size_t kMaxCloudNameBytes = 260;
inline constexpr int32 kMaxCloudFileBytes = 104857600;  // 100 MiB

// The path, relative to the cloud folder, of a cloud name (which must be valid).
std::filesystem::path EncodeCloudName(std::string_view name);

// UI thread. Every operation answers false or 0 for a null, empty or too long name. Files
// and folders are opened without following links (FileOps.h); a failure other than a missing
// file is reported in a diagnostic line naming the path and the system's reason.
//
// GetFileSize keeps the file it sized open, and the FileRead of the same name that follows
// reads that very file: another instance that replaces the file in between cannot make the
// pair answer the new file's first bytes as a whole value. Any other operation lets go of it.
class LocalRemoteStorage final : public ISteamRemoteStorage {
 public:
  static constexpr std::size_t kPieceLength = 128;

  // The files lie in root/cloud; an empty root fails every operation.
  explicit LocalRemoteStorage(std::filesystem::path root);

  bool FileWrite(const char* name, const void* data, int32 size) override;
  int32 FileRead(const char* name, void* data, int32 size) override;
  bool FileDelete(const char* name) override;
  int32 GetFileSize(const char* name) override;

 private:
  // False when the name is not a valid cloud name; else the path relative to the root.
  bool PathOf(const char* name, std::filesystem::path* path) const;
  // Lets go of the file GetFileSize kept.
  void Forget();

  std::filesystem::path root_;
  std::string sizedName_;  // the name GetFileSize last answered for, with its path and file
  std::filesystem::path sizedPath_;
  OpenFile sizedFile_;
};

}  // namespace quorel::steam
