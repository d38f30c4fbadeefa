// File operations of the local Steam emulation: whole-file reads, atomic replacement, folders
// that survive a power loss, locks between instances, and the one write loop of the Steam
// layer.
//
// Everything the emulation keeps lies below one root folder. The root is taken as the user
// named it (a link there is the user's choice), but below it every folder and file is opened
// one component at a time from its parent's descriptor and never through a symbolic link (on
// Windows: a reparse point), so nothing planted in the folder can send a read or a write
// elsewhere. `relative` paths below are relative to that root and hold no "." or "..".
//
// UI thread (any thread is safe; nothing is shared), except where an operation says it is
// async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::steam {

// Why a file operation failed, for a diagnostic line: the path it failed on and the system's
// reason.
struct FileError {
  std::string path;
  std::string reason;
  bool missing = false;  // the file (or a folder on its way) is not there: not an I/O error

  // "<path>: <reason>".
  std::string Text() const;
};

// Async-signal-safe: writes all the bytes, going on after short writes and interruptions.
// False when the descriptor refused them.
bool WriteAll(int fd, const void* data, std::size_t size);

// Async-signal-safe: creates the folder (a path shorter than 4096 bytes) and its missing
// parents, one at a time; each folder it creates is synced into its parent, so that what is
// later saved inside is not lost with the folder's own entry. False when the folder is not
// there afterwards.
bool MakeFolders(const char* dir);

// Async-signal-safe, POSIX: opening dir/name as a folder without following links fails with
// ENOTDIR when name is a link; this tells that case apart. The errno to report for a failed
// open of dir/name as a folder (ELOOP for a link, else code).
int FolderOpenError(int dir, const char* name, int code);

// MakeFolders for a path of any length.
bool MakeDirectories(const std::filesystem::path& dir);

// Makes the root (as MakeDirectories) and the folders of `relative` below it, each synced
// into its parent when made.
bool MakeFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                      FileError* error = nullptr);

// Replaces root/relative with the bytes, making its folders first: a temporary file in the
// same folder is written in full, flushed to disk and renamed over the target, then the
// folder itself is flushed, so a crash or a full disk leaves either the old file or the new
// one, never a torn one. On failure the temporary file is removed and the old file stays as
// it was.
bool WriteFileAtomically(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::string_view bytes, FileError* error = nullptr);

// The whole regular file, or nothing when it is missing (error->missing), unreadable or
// larger than maxBytes. Size and bytes come from one open of the file.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& root,
                                         const std::filesystem::path& relative,
                                         std::size_t maxBytes, FileError* error = nullptr);

// Removes a regular file; false when there was none (error->missing) or it could not be.
bool RemoveRegularFile(const std::filesystem::path& root, const std::filesystem::path& relative,
                       FileError* error = nullptr);

// Removes a folder if it is empty; false when it is not there, not empty, or stays.
bool RemoveEmptyFolder(const std::filesystem::path& root, const std::filesystem::path& relative);

// A regular file opened for reading. Its size and its bytes are those of the one file that
// was opened, even when another process replaces the file by name meanwhile. On Windows an
// open file cannot be replaced by another process, so none is held open between calls: the
// file is named by its identity (volume and file index), and Read fails when the name has
// come to hold another file since.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Invalid (and error set) when the file is missing, not a regular file, or cannot be read.
  static OpenFile Open(const std::filesystem::path& root, const std::filesystem::path& relative,
                       FileError* error = nullptr);

  bool Valid() const;
  // The size in bytes when it was opened, or -1.
  long long Size() const;
  // Reads at most size bytes from the start of the file; the count read, or -1.
  long Read(void* data, std::size_t size) const;

 private:
  static constexpr std::intptr_t kInvalid = -1;
  void Close();
  std::intptr_t handle_ = kInvalid;  // POSIX: the descriptor, open as long as this lives
  // The file's identity (POSIX: device and inode) and size when it was opened, and on
  // Windows the path it is opened again by.
  std::filesystem::path path_;
  std::uint64_t identity_[3] = {};
  long long size_ = -1;
};

// An exclusive lock between processes on root/relative (created empty when missing), held
// until the object goes. Acquiring waits for the other holder to let go.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Invalid (and error set) when the lock file cannot be opened or locked.
  static FileLock Acquire(const std::filesystem::path& root, const std::filesystem::path& relative,
                          FileError* error = nullptr);
  bool Held() const { return handle_ != kInvalid; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  void Release();
  std::intptr_t handle_ = kInvalid;
};

// Prefix of the temporary files WriteFileAtomically leaves while it works: the whole name is
// the prefix, the writer's process id, '-' and a counter.
inline constexpr std::string_view kTemporaryPrefix = ".tmp-";

// Whether a file name has the form of WriteFileAtomically's temporary files.
bool IsTemporaryName(std::string_view name);
// The process id in a temporary file's name (IsTemporaryName holds for it).
long TemporaryOwner(std::string_view name);

// Removes the temporary files that writes killed before their rename left in the folder (and
// in every folder below it when recursive). A file of a process that still runs is kept, as
// its write may be under way. Answers how many were removed.
int SweepTemporaryFiles(const std::filesystem::path& dir, bool recursive);

// Tests: every flush to disk of the local emulation goes through this function, which gets
// the descriptor and the path of the file or folder, and answers as fsync does. Null
// restores fsync. Call while no other thread writes.
using SyncFunction = int (*)(int fd, const char* path);
void SetSyncForTesting(SyncFunction sync);

// Tests: the steps of the operations above that can fail on a real disk. Before each, the
// fault function (when set) gets the step and the path it is about to work on, and answers 0
// to let it go on or an errno value (EACCES, EROFS, EIO, ...) to make it fail with that
// error, on every system. Null removes it. Call while no other thread works on files.
enum class FileStep {
  kOpenFolder,  // open a folder to look inside it (search permission)
  kOpenFile,    // open a file to read it
  kCreate,      // make a folder, a temporary file or a lock file
  kReplace,     // rename a temporary file over its target
  kRemove,      // remove a file or a folder
};
using FaultFunction = int (*)(FileStep step, const char* path);
void SetFaultForTesting(FaultFunction fault);

}  // namespace quorel::steam
