// File operations of the local Steam emulation on Windows: wide paths through
// CreateFileW, atomic replacement through a flushed temporary file and
// MoveFileExW. The POSIX version is FileOps.cpp; both keep FileOps.h's promises.
// Windows has no openat: below the root, each folder is looked at on the way and refused when
// it is a reparse point (a symbolic link or junction), and files are opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when what was opened is one.
//
// Every path is handed to Windows in its extended-length form ("\\?\C:\..."):
// a key of Steam's longest name, percent-encoded, makes paths far longer than
// the 260 characters the plain form allows.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <io.h>
#include <climits>
#include <system_error>

#include <vector>

#include "FileOps.h"

namespace quorel::steam {
namespace {

// Owns one Windows handle; INVALID_HANDLE_VALUE stands for none. It can be neither copied nor
// moved, so an open handle leaves it just through Release.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Unlike the destructor it tells whether closing worked, which WriteFileAtomically needs before
  // its move. The handle counts as gone even after a failed close, so it is not closed twice; an
  // empty object answers true.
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
  // A relative path is resolved against the current folder first, because the extended form cannot
  // be relative. Windows also takes that form literally, so slashes have to be turned before the
  // prefix goes on: C:/a/b becomes \\?\C:\a\b.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::wstring text = absolute.make_preferred().wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  // A share's two leading backslashes give way to the UNC prefix: \\server\share becomes
  // \\?\UNC\server\share.
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return L"\\\\?\\" + text;
  return text;
}

std::atomic<SyncFunction> syncFunction{nullptr};

// FlushFileBuffers, or the tests' probe (which gets no descriptor, -1, and the path in UTF-8).
bool Flush(HANDLE file, const std::wstring& path) {
  // A hook that answers 0 does not replace the real flush, which still follows; one that answers
  // anything else fails the step without flushing.
  if (SyncFunction probe = syncFunction.load()) {
    const std::string utf8 = std::filesystem::path(path).string();
    if (probe(-1, utf8.c_str()) != 0) return false;
  }
  return FlushFileBuffers(file) != 0;
}

// A process that may not be opened for lack of rights does exist, so access denied counts as
// running. An id equal to this process's own marks a file from an earlier process that had the
// same id.
bool StillRunning(long pid) {
  if (pid <= 0) return false;
  if (DWORD(pid) == GetCurrentProcessId()) return false;  // it writes nothing while it starts
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // OpenProcess can succeed for a process that has ended while someone still holds a handle to it,
  // so the exit code decides.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Adds the paths of abandoned temporary files to `out` and deletes nothing, so the listing is not
// disturbed while it runs. A folder that cannot be listed adds nothing.
void CollectTemporaries(const std::wstring& dir, bool recursive, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    // Without this a recursive call would enter the same folder again and not end.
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

// A link to a folder carries the directory bit as well, so it counts as a folder here; FolderBelow
// makes the stricter check.
bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB take
// three calls if none falls short. A call that succeeds without writing a byte counts as failure,
// or the loop might not end.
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

// Process 4321 gets .tmp-4321-0, then .tmp-4321-1. IsTemporaryName and TemporaryOwner take this
// form apart, so a change here must be made there too. Widening the prefix character by character
// works because it is plain ASCII.
std::wstring TemporaryName() {
  static std::atomic<unsigned> counter{0};
  const std::string prefix(kTemporaryPrefix);
  return std::wstring(prefix.begin(), prefix.end()) + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(counter.fetch_add(1));
}

std::atomic<FaultFunction> faultFunction{nullptr};

int Fault(FileStep step, const std::wstring& path) {
  const FaultFunction fault = faultFunction.load();
  if (fault == nullptr) return 0;
  const std::string utf8 = std::filesystem::path(path).string();
  return fault(step, utf8.c_str());
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The system's text for a Windows error, without its line break.
std::string WindowsReason(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? std::string(text, length)
                                                     : "Windows error " + std::to_string(code);
  // The text was allocated by FormatMessageA and must be freed after it has been copied into
  // reason. Freeing null, when no text was found, does nothing.
  LocalFree(text);
  // Strips a final full stop too, so "Access is denied." with its line break ends as "Access is
  // denied".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

// Windows tells an absent file from an absent folder on the way to it; both count as missing.
void SetError(FileError* error, const std::filesystem::path& path, DWORD code) {
  if (error == nullptr) return;
  error->path = Utf8(path);
  error->missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  error->reason = WindowsReason(code);
}

// A failure the tests injected, as an errno value.
void SetInjected(FileError* error, const std::filesystem::path& path, int code) {
  // Kept apart from SetError because the same number means different things: 5 is EIO as an errno
  // value but ERROR_ACCESS_DENIED as a Windows code.
  if (error == nullptr) return;
  error->path = Utf8(path);
  error->missing = code == ENOENT;
  error->reason = std::generic_category().message(code);
}

void SetReason(FileError* error, const std::filesystem::path& path, const char* reason) {
  if (error == nullptr) return;
  error->path = Utf8(path);
  error->missing = false;
  error->reason = reason;
}

constexpr char kReparseReason[] = "a link (reparse point), which is not followed";

// The folder root/folders, each folder below the root looked at on the way and refused when
// it is a reparse point; with create, the missing ones are made. The folder's path, or nothing.
std::optional<std::filesystem::path> FolderBelow(const std::filesystem::path& root,
                                                 const std::filesystem::path& folders, bool create,
                                                 FileError* error) {
  if (create && !MakeDirectories(root)) {
    SetError(error, root, GetLastError());
    return std::nullopt;
  }
  std::filesystem::path path = root;
  if (const int fault = Fault(FileStep::kOpenFolder, Long(path))) {
    SetInjected(error, path, fault);
    return std::nullopt;
  }
  // Checks just that the root exists; its reparse attribute is not looked at, as a linked root is
  // allowed.
  const DWORD rootAttributes = GetFileAttributesW(Long(path).c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    SetError(error, path, GetLastError());
    return std::nullopt;
  }
  for (const std::filesystem::path& part : folders) {
    if (part.empty() || part == L".") continue;
    path /= part;
    const std::wstring name = Long(path);
    if (const int fault = Fault(FileStep::kOpenFolder, name)) {
      SetInjected(error, path, fault);
      return std::nullopt;
    }
    DWORD attributes = GetFileAttributesW(name.c_str());
    // Both codes mean that nothing is there. Another failure, such as denied access, must not lead
    // to an attempt to create the folder.
    if (attributes == INVALID_FILE_ATTRIBUTES && create &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
      if (const int fault = Fault(FileStep::kCreate, name)) {
        SetInjected(error, path, fault);
        return std::nullopt;
      }
      // Another instance may have made the folder since the look above, which is as good as making
      // it here.
      if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        SetError(error, path, GetLastError());
        return std::nullopt;
      }
      attributes = GetFileAttributesW(name.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      SetError(error, path, GetLastError());
      return std::nullopt;
    }
    // Tested before the directory bit, which a junction has too.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      SetReason(error, path, kReparseReason);
      return std::nullopt;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetError(error, path, ERROR_DIRECTORY);
      return std::nullopt;
    }
  }
  return path;
}

// Moves the temporary file over the target. Another instance reading the target holds it open
// for the moment of its read, and Windows refuses to replace an open file: the move is tried
// again for a while (about a second) before it counts as failed.
DWORD ReplaceFile(const std::wstring& temporary, const std::wstring& target) {
  // The last attempt is number 100, after 100 pauses of 10 ms. A denial that does not pass, such
  // as missing rights, costs the full second before it is reported.
  for (int attempt = 0;; ++attempt) {
    // Write-through: the move is on disk when MoveFileExW returns, the folder entry included.
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return ERROR_SUCCESS;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 100) {
      return code;
    }
    Sleep(10);
  }
}

// What was opened is a regular file itself, not a link, folder or device.
bool IsPlainFile(HANDLE handle, const std::filesystem::path& path, FileError* error) {
  // Asks the open handle instead of the name, so the answer holds for the file that is then read
  // or locked, even if the name changes hands.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    SetError(error, path, GetLastError());
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    SetReason(error, path, kReparseReason);
    return false;
  }
  // The handle's type is asked as well, since pipes and consoles can be opened by name too.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    SetReason(error, path, "not a regular file");
    return false;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // _write answers in an int, so a piece of at most 1 GiB keeps the count representable. Both -1
    // and 0 end the loop as failure.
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
  // A missing folder passes this check and then yields no entries, so the answer is 0 as well.
  const DWORD attributes = GetFileAttributesW(Long(dir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return 0;
  }
  std::vector<std::wstring> leftovers;
  CollectTemporaries(Long(dir), recursive, leftovers);
  int removed = 0;
  for (const std::wstring& file : leftovers) removed += DeleteFileW(file.c_str()) ? 1 : 0;
  return removed;
}

void SetSyncForTesting(SyncFunction sync) {
  syncFunction.store(sync);
}

void SetFaultForTesting(FaultFunction fault) {
  faultFunction.store(fault);
}

bool MakeDirectories(const std::filesystem::path& dir) {
  const std::wstring path = Long(dir);
  if (IsDirectory(path)) return true;
  // Each missing folder from the top down, after the drive (or server and share).
  const bool unc = path.rfind(L"\\\\?\\UNC\\", 0) == 0;
  // Finds the backslash after the part that cannot be created. In \\?\C:\a\b it is at 6, so the
  // loop starts with \\?\C:\a; in \\?\UNC\server\share\a it is the one after share.
  std::size_t at = unc ? path.find(L'\\', path.find(L'\\', 8) + 1) : path.find(L'\\', 4);
  while (at != std::wstring::npos) {
    // At the last component this becomes npos: substr then takes the whole path, and the loop ends
    // after this turn.
    at = path.find(L'\\', at + 1);
    const std::wstring part = path.substr(0, at);
    if (IsDirectory(part)) continue;
    if (const int fault = Fault(FileStep::kCreate, part)) {
      // Callers learn the reason from GetLastError, so an injected errno has to become a Windows
      // code.
      SetLastError(fault == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_PROTECT);
      return false;
    }
    // Creation also fails when another process was faster, so a folder that is there now counts.
    if (!CreateDirectoryW(part.c_str(), nullptr) && !IsDirectory(part)) return false;
  }
  if (!IsDirectory(path)) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

bool MakeFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                      FileError* error) {
  return FolderBelow(root, relative, true, error).has_value();
}

bool RemoveEmptyFolder(const std::filesystem::path& root, const std::filesystem::path& relative) {
  const std::optional<std::filesystem::path> dir =
      FolderBelow(root, relative.parent_path(), false, nullptr);
  if (!dir) return false;
  const std::wstring path = Long(*dir / relative.filename());
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // RemoveDirectoryW would remove a link to a folder as such, so links are turned away first. It
  // refuses a folder that is not empty by itself.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  if (Fault(FileStep::kRemove, path) != 0) return false;
  return RemoveDirectoryW(path.c_str()) != 0;
}

bool WriteFileAtomically(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::string_view bytes, FileError* error) {
  const std::optional<std::filesystem::path> dir =
      FolderBelow(root, relative.parent_path(), true, error);
  if (!dir) return false;
  const std::filesystem::path targetPath = *dir / relative.filename();
  const std::wstring target = Long(targetPath);
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = Long(*dir / TemporaryName());
    if (const int fault = Fault(FileStep::kCreate, temporary)) {
      SetInjected(error, *dir, fault);
      return false;
    }
    // CREATE_NEW fails when the name is taken, as by a file left from a process that had the same
    // id, and the next attempt draws a new counter value. Share mode 0 keeps others from opening
    // the half-written file.
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      SetError(error, *dir, GetLastError());
      return false;
    }
  }
  Handle file(created);
  if (!file.Valid()) {
    SetError(error, *dir, ERROR_FILE_EXISTS);
    return false;
  }
  DWORD code = ERROR_SUCCESS;
  int injected = 0;
  if (!WriteAllTo(file.Get(), bytes.data(), bytes.size())) code = GetLastError();
  if (code == ERROR_SUCCESS && !Flush(file.Get(), temporary)) code = GetLastError();
  // Closed whatever happened before, as Close comes first in the condition. The move needs it: the
  // file was opened without sharing, so Windows would refuse to rename it while this handle is
  // open.
  if (!file.Close() && code == ERROR_SUCCESS) code = GetLastError();
  if (code == ERROR_SUCCESS) injected = Fault(FileStep::kReplace, target);
  if (code == ERROR_SUCCESS && injected == 0) code = ReplaceFile(temporary, target);
  if (code != ERROR_SUCCESS || injected != 0) {
    DeleteFileW(temporary.c_str());
    if (injected != 0) {
      SetInjected(error, targetPath, injected);
    } else {
      SetError(error, targetPath, code == ERROR_SUCCESS ? ERROR_WRITE_FAULT : code);
    }
    return false;
  }
  return true;
}

bool RemoveRegularFile(const std::filesystem::path& root, const std::filesystem::path& relative,
                       FileError* error) {
  const std::optional<std::filesystem::path> dir =
      FolderBelow(root, relative.parent_path(), false, error);
  if (!dir) return false;
  const std::filesystem::path targetPath = *dir / relative.filename();
  const std::wstring target = Long(targetPath);
  // Gives the attributes of the name itself, so a link is seen as a link and not as its target.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetError(error, targetPath, GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    SetReason(error, targetPath, kReparseReason);
    return false;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    SetReason(error, targetPath, "not a regular file");
    return false;
  }
  if (const int fault = Fault(FileStep::kRemove, target)) {
    SetInjected(error, targetPath, fault);
    return false;
  }
  if (!DeleteFileW(target.c_str())) {
    SetError(error, targetPath, GetLastError());
    return false;
  }
  return true;
}

OpenFile::~OpenFile() {
  Close();
}

// No handle is kept on Windows, so the size doubles as the mark of an open file: -1 means none,
// and an empty file of 0 bytes is valid.
bool OpenFile::Valid() const {
  return size_ >= 0;
}

void OpenFile::Close() {
  size_ = -1;
}

namespace {

// The file at path opened for reading, checked to be a plain file; its identity and size.
HANDLE OpenPlainFile(const std::filesystem::path& path, std::uint64_t identity[3], long long* size,
                     FileError* error) {
  // Shared for deletion, so that another instance's replacement by name is not refused while
  // this handle reads.
  Handle file(CreateFileW(Long(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    SetError(error, path, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // The reparse flag in the call above opens a link itself instead of its target, so that this
  // check can see and refuse it.
  if (!IsPlainFile(file.Get(), path, error)) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    SetError(error, path, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  identity[0] = info.dwVolumeSerialNumber;
  identity[1] = info.nFileIndexHigh;
  identity[2] = info.nFileIndexLow;
  *size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file.Release();
}

}  // namespace

OpenFile OpenFile::Open(const std::filesystem::path& root, const std::filesystem::path& relative,
                        FileError* error) {
  const std::optional<std::filesystem::path> dir =
      FolderBelow(root, relative.parent_path(), false, error);
  if (!dir) return {};
  const std::filesystem::path target = *dir / relative.filename();
  if (const int fault = Fault(FileStep::kOpenFile, Long(target))) {
    SetInjected(error, target, fault);
    return {};
  }
  OpenFile opened;
  long long size = -1;
  // Closed at the end of this function; what stays is the path, identity and size, by which Read
  // finds the file again.
  Handle file(OpenPlainFile(target, opened.identity_, &size, error));
  if (!file.Valid()) return {};
  opened.path_ = target;
  opened.size_ = size;
  return opened;
}

long long OpenFile::Size() const {
  return size_;
}

long OpenFile::Read(void* data, std::size_t size) const {
  if (!Valid()) return -1;
  std::uint64_t identity[3] = {};
  long long now = -1;
  // Opened afresh for each call, so reading starts at byte 0. The null leaves failures
  // undescribed; the caller just gets -1.
  Handle file(OpenPlainFile(path_, identity, &now, nullptr));
  // Another file under the name since it was opened: its bytes are not this file's.
  if (!file.Valid() || std::memcmp(identity, identity_, sizeof identity) != 0) return -1;
  // long has 32 bits on Windows, so the count is capped at 2147483647 to fit the result.
  if (size > std::size_t(LONG_MAX)) size = std::size_t(LONG_MAX);
  char* out = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const std::size_t left = size - total;
    const DWORD chunk = left > (1u << 30) ? DWORD(1u << 30) : DWORD(left);
    DWORD got = 0;
    if (!ReadFile(file.Get(), out + total, chunk, &got, nullptr)) return -1;
    if (got == 0) break;
    total += got;
  }
  return long(total);
}

void FileLock::Release() {
  // Closing the handle lets go of the lock.
  if (Held()) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kInvalid)));
}

FileLock FileLock::Acquire(const std::filesystem::path& root, const std::filesystem::path& relative,
                           FileError* error) {
  const std::optional<std::filesystem::path> dir =
      FolderBelow(root, relative.parent_path(), true, error);
  if (!dir) return {};
  const std::filesystem::path targetPath = *dir / relative.filename();
  const std::wstring target = Long(targetPath);
  if (const int fault = Fault(FileStep::kCreate, target)) {
    SetInjected(error, targetPath, fault);
    return {};
  }
  // Sharing is wide open so that other instances can open the file too and then wait at
  // LockFileEx; with a narrower mode their open would fail instead of waiting. OPEN_ALWAYS keeps
  // the contents of an existing file.
  HANDLE handle = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetError(error, targetPath, GetLastError());
    return {};
  }
  Handle file(handle);
  if (!IsPlainFile(file.Get(), targetPath, error)) return {};
  OVERLAPPED whole{};
  // The range starts at offset 0 with the largest length, so it covers an empty file too, as
  // Windows lets bytes past the end be locked. Without LOCKFILE_FAIL_IMMEDIATELY the call waits
  // for the holder, even when that is another FileLock of this process.
  if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    SetError(error, targetPath, GetLastError());
    return {};
  }
  FileLock lock;
  // Release casts this back to a handle. An empty lock holds kInvalid, -1, which is also the value
  // of INVALID_HANDLE_VALUE.
  lock.handle_ = reinterpret_cast<std::intptr_t>(file.Release());
  return lock;
}

}  // namespace quorel::steam
