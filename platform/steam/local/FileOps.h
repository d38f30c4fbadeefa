// File operations of the local Steam emulation: whole-file reads and atomic replacement.
// UI thread (any thread is safe; nothing is shared).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::steam {

// Creates the folder and its missing parents. False when it is not there afterwards.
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

// Prefix of the temporary files WriteFileAtomically leaves while it works.
inline constexpr std::string_view kTemporaryPrefix = ".tmp-";

}  // namespace quorel::steam
