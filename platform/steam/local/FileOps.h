// File operations of the local Steam emulation: whole-file reads, atomic replacement, folders
// that survive a power loss, and the one write loop of the Steam layer.
// UI thread (any thread is safe; nothing is shared), except where an operation says it is
// async-signal-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::steam {

// Async-signal-safe: writes all the bytes, going on after short writes and interruptions.
// False when the descriptor refused them.
bool WriteAll(int fd, const void* data, std::size_t size);

// Async-signal-safe: creates the folder (a path shorter than 4096 bytes) and its missing
// parents, one at a time; each folder it creates is synced into its parent, so that what is
// later saved inside is not lost with the folder's own entry. False when the folder is not
// there afterwards.
bool MakeFolders(const char* dir);

// MakeFolders for a path of any length.
bool MakeDirectories(const std::filesystem::path& dir);

// Replaces dir/name with the bytes: a temporary file in the same folder is written in full,
// flushed to disk and renamed over the target, then the folder itself is flushed, so a crash
// or a full disk leaves either the old file or the new one, never a torn one. On failure
// the temporary file is removed and the old file stays as it was. The folder must exist.
bool WriteFileAtomically(const std::filesystem::path& dir, const std::string& name,
                         std::string_view bytes);

// The whole file, or nothing when it is missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::size_t maxBytes);

// Reads at most size bytes from the start of the file into data; the count read, or -1.
long ReadFilePrefix(const std::filesystem::path& file, void* data, std::size_t size);

// The size of a regular file, or -1 when it is missing or not a regular file.
long long RegularFileSize(const std::filesystem::path& file);

// Removes a folder if it is empty; false when it is not there, not empty, or stays.
bool RemoveEmptyFolder(const std::filesystem::path& dir);

// Removes a regular file; false when there was none or it could not be removed.
bool RemoveRegularFile(const std::filesystem::path& file);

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

}  // namespace quorel::steam
