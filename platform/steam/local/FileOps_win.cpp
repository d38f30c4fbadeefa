// File operations of the local Steam emulation on Windows: wide paths through
// CreateFileW, atomic replacement through a flushed temporary file and
// MoveFileExW. The POSIX version is FileOps.cpp; both keep FileOps.h's promises.
//
// Every path is handed to Windows in its extended-length form ("\\?\C:\..."):
// a key of Steam's longest name, percent-encoded, makes paths far longer than
// the 260 characters the plain form allows.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include <io.h>
#include <climits>
#include <system_error>

#include <vector>

#include "FileOps.h"

namespace quorel::steam {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// The extended-length form of an absolute path; other paths as they are.
std::wstring Long(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::wstring text = absolute.make_preferred().wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return L"\\\\?\\" + text;
  return text;
}

std::atomic<SyncFunction> syncFunction{nullptr};

// FlushFileBuffers, or the tests' probe (which gets no descriptor, -1, and the path in UTF-8).
bool Flush(HANDLE file, const std::wstring& path) {
  if (SyncFunction probe = syncFunction.load()) {
    const std::string utf8 = std::filesystem::path(path).string();
    if (probe(-1, utf8.c_str()) != 0) return false;
  }
  return FlushFileBuffers(file) != 0;
}

bool StillRunning(long pid) {
  if (pid <= 0) return false;
  if (DWORD(pid) == GetCurrentProcessId()) return false;  // it writes nothing while it starts
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void CollectTemporaries(const std::wstring& dir, bool recursive, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (recursive) CollectTemporaries(dir + L"\\" + name, true, out);
      continue;
    }
    const std::string narrow = std::filesystem::path(name).string();
    if (IsTemporaryName(narrow) && !StillRunning(TemporaryOwner(narrow))) {
      out.push_back(dir + L"\\" + name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAllTo(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? DWORD(1u << 30) : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

std::wstring TemporaryName() {
  static std::atomic<unsigned> counter{0};
  const std::string prefix(kTemporaryPrefix);
  return std::wstring(prefix.begin(), prefix.end()) + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(counter.fetch_add(1));
}

// A regular file (not a folder, not a device) opened for reading; invalid otherwise.
HANDLE OpenRegularFile(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(Long(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
    const int written = ::_write(fd, bytes, chunk);
    if (written <= 0) return false;
    bytes += written;
    size -= std::size_t(written);
  }
  return true;
}

bool MakeFolders(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return false;
  return MakeDirectories(std::filesystem::u8path(dir));
}

int SweepTemporaryFiles(const std::filesystem::path& dir, bool recursive) {
  std::vector<std::wstring> leftovers;
  CollectTemporaries(Long(dir), recursive, leftovers);
  int removed = 0;
  for (const std::wstring& file : leftovers) removed += DeleteFileW(file.c_str()) ? 1 : 0;
  return removed;
}

void SetSyncForTesting(SyncFunction sync) {
  syncFunction.store(sync);
}

bool MakeDirectories(const std::filesystem::path& dir) {
  const std::wstring path = Long(dir);
  if (IsDirectory(path)) return true;
  // Each missing folder from the top down, after the drive (or server and share).
  const bool unc = path.rfind(L"\\\\?\\UNC\\", 0) == 0;
  std::size_t at = unc ? path.find(L'\\', path.find(L'\\', 8) + 1) : path.find(L'\\', 4);
  while (at != std::wstring::npos) {
    at = path.find(L'\\', at + 1);
    const std::wstring part = path.substr(0, at);
    if (!CreateDirectoryW(part.c_str(), nullptr) && !IsDirectory(part)) return false;
  }
  return IsDirectory(path);
}

bool RemoveEmptyFolder(const std::filesystem::path& dir) {
  return RemoveDirectoryW(Long(dir).c_str()) != 0;
}

bool WriteFileAtomically(const std::filesystem::path& dir, const std::string& name,
                         std::string_view bytes) {
  const std::wstring target = Long(dir / std::filesystem::u8path(name));
  std::filesystem::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = Long(dir / TemporaryName());
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  Handle file(created);
  if (!file.Valid()) return false;
  bool ok = WriteAllTo(file.Get(), bytes.data(), bytes.size());
  ok = ok && Flush(file.Get(), temporary);
  ok = file.Close() && ok;
  // Write-through: the move is on disk when MoveFileExW returns, the folder entry included.
  ok = ok && MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

long ReadFilePrefix(const std::filesystem::path& file, void* data, std::size_t size) {
  Handle handle(OpenRegularFile(file));
  if (!handle.Valid()) return -1;
  if (size > std::size_t(LONG_MAX)) size = std::size_t(LONG_MAX);
  char* out = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const std::size_t left = size - total;
    const DWORD chunk = left > (1u << 30) ? DWORD(1u << 30) : DWORD(left);
    DWORD got = 0;
    if (!ReadFile(handle.Get(), out + total, chunk, &got, nullptr)) return -1;
    if (got == 0) break;
    total += got;
  }
  return long(total);
}

long long RegularFileSize(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(Long(file).c_str(), GetFileExInfoStandard, &info)) return -1;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return -1;
  return (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool RemoveRegularFile(const std::filesystem::path& file) {
  if (RegularFileSize(file) < 0) return false;
  return DeleteFileW(Long(file).c_str()) != 0;
}

}  // namespace quorel::steam
