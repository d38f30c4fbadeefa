// Crash reports of the local emulation on Windows: one minidump per crash in
// <root>\dumps\, the format a Windows developer opens in a debugger. The
// exception code and build id go into the dump's comment stream, and the
// exception itself into its exception stream.
//
// The crash hooks run on the faulting thread, which may have overflowed its
// stack and has only its stack guarantee left: it fills in a request and waits
// while a thread made for the purpose beforehand (by Prepare, with dbghelp
// bound) writes the dump, which takes tens of KiB of stack of its own. Should
// that thread be gone (the process is ending) or be the one that faulted, the
// faulting thread writes the dump itself.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>

#include "CrashReport.h"
#include "ReportLine.h"

namespace quorel::steam {
namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Bound once, before any fault: loading a library inside a crash could take the
// loader lock the faulting thread already holds.
std::atomic<MiniDumpWriteDumpFunction> miniDumpWriteDump{nullptr};

void BindDbgHelp() {
  if (miniDumpWriteDump.load() != nullptr) return;
  HMODULE library = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) library = LoadLibraryW(L"dbghelp.dll");
  if (library == nullptr) return;
  FARPROC symbol = GetProcAddress(library, "MiniDumpWriteDump");
  MiniDumpWriteDumpFunction function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  miniDumpWriteDump.store(function);
}

bool MakeWideFolders(const wchar_t* path) {
  wchar_t copy[4096];
  const std::size_t length = wcsnlen(path, 4096);
  if (length == 0 || length >= 4096) return false;
  std::memcpy(copy, path, (length + 1) * sizeof(wchar_t));
  for (std::size_t i = 1; i <= length; ++i) {
    if (copy[i] != L'\\' && copy[i] != L'/' && copy[i] != L'\0') continue;
    // Drive roots ("C:") and the start of a UNC name are not folders to create.
    if (i == 2 && copy[1] == L':') continue;
    const wchar_t saved = copy[i];
    copy[i] = L'\0';
    if (!CreateDirectoryW(copy, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD attributes = GetFileAttributesW(copy);
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
      }
    }
    copy[i] = saved;
  }
  return true;
}

// The UTF-8 folder kept by the writer, as a wide path, without allocating.
bool WidePath(const char* utf8, wchar_t* out, int capacity) {
  return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, capacity) > 0;
}

// Characters of a dump's path, its folder's included (as the writer keeps it).
constexpr std::size_t kPathChars = 4096;

// One dump to write: what the faulting thread hands over.
struct DumpRequest {
  const char* dumpsDir;
  unsigned sequence;
  uint32 exceptionCode;
  EXCEPTION_POINTERS* exceptionPointers;
  uint32 buildId;
  DWORD threadId;  // the faulting thread
};

// Says on the debugger output, in one line, that no dump could be written in the folder and
// why (the system's error code). Any thread; no allocation. Always false.
bool Refused(const char* dumpsDir, DWORD code) {
  char lineBuffer[kPathChars + 96];
  Line line(lineBuffer, sizeof lineBuffer);
  line.Text("Steam: cannot write a crash report in ").Text(dumpsDir).Text(": error ");
  line.Decimal(code).Text("\n");
  OutputDebugStringA(line.Data());
  return false;
}

// The dump of one request, written on the calling thread. Any thread; no allocation.
bool WriteDumpFile(const DumpRequest& request) {
  MiniDumpWriteDumpFunction writeDump = miniDumpWriteDump.load();
  if (writeDump == nullptr) return false;
  const auto seconds = static_cast<unsigned long long>(std::time(nullptr));
  const auto pid = static_cast<unsigned long long>(GetCurrentProcessId());

  char nameBuffer[kPathChars];
  Line name(nameBuffer, sizeof nameBuffer);
  name.Text(request.dumpsDir).Text("\\crash-").Decimal(seconds).Text("-").Decimal(pid);
  name.Text("-").Decimal(request.sequence).Text(".dmp");
  wchar_t dir[kPathChars];
  wchar_t path[kPathChars];
  if (!WidePath(request.dumpsDir, dir, int(kPathChars)) || !MakeWideFolders(dir) ||
      !WidePath(name.Data(), path, int(kPathChars))) {
    return Refused(request.dumpsDir, GetLastError());
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Refused(request.dumpsDir, GetLastError());

  char commentBuffer[256];
  Line comment(commentBuffer, sizeof commentBuffer);
  comment.Text("Quorel crash report\nexception code: ").Hex(request.exceptionCode);
  comment.Text("\nbuild id: ").Decimal(request.buildId);
  comment.Text("\ntime: ").Decimal(seconds).Text(" (unix seconds)\npid: ").Decimal(pid);
  comment.Text("\n");
  MINIDUMP_USER_STREAM stream{};
  stream.Type = CommentStreamA;
  stream.BufferSize = ULONG(comment.Length() + 1);
  stream.Buffer = commentBuffer;
  MINIDUMP_USER_STREAM_INFORMATION streams{};
  streams.UserStreamCount = 1;
  streams.UserStreamArray = &stream;

  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = request.threadId;
  exception.ExceptionPointers = request.exceptionPointers;
  exception.ClientPointers = FALSE;  // this process's own pointers

  const BOOL written =
      writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                request.exceptionPointers != nullptr ? &exception : nullptr, &streams, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) {
    const DWORD code = GetLastError();
    DeleteFileW(path);
    return Refused(request.dumpsDir, code);
  }
  return true;
}

// The thread that writes the dumps, made by the first Prepare and waiting from then on.
// Requests come one at a time (requestLock_); the events order the request's fields and
// the answer between the two threads.
class DumpThread {
 public:
  // Main thread, at start-up. False when the thread could not be made.
  bool Start() {
    if (thread_ != nullptr) return true;
    if (ready_ == nullptr) ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done_ == nullptr) done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (ready_ == nullptr || done_ == nullptr) return false;
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &DumpThread::Run, this, 0, &id);
    if (thread_ == nullptr) return false;
    threadId_.store(id);
    return true;
  }

  // The faulting thread. The dump written on the dump thread, or here when there is none.
  bool Write(const DumpRequest& request) {
    const DWORD self = GetCurrentThreadId();
    const DWORD writer = threadId_.load();
    if (writer == 0 || writer == self) return WriteDumpFile(request);
    // A fault while handing over (the waiting thread faulting again) writes nothing more.
    if (requestOwner_.load() == self) return false;
    AcquireSRWLockExclusive(&requestLock_);
    requestOwner_.store(self);
    request_ = request;
    SetEvent(ready_);
    HANDLE waits[2] = {done_, thread_};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // The dump thread ended: the process is ending and has stopped it.
    const bool written = woke == WAIT_OBJECT_0 ? written_ : WriteDumpFile(request);
    requestOwner_.store(0);
    ReleaseSRWLockExclusive(&requestLock_);
    return written;
  }

 private:
  // The dump thread.
  static DWORD WINAPI Run(void* parameter) {
    auto* self = static_cast<DumpThread*>(parameter);
    for (;;) {
      if (WaitForSingleObject(self->ready_, INFINITE) != WAIT_OBJECT_0) return 1;
      self->written_ = WriteDumpFile(self->request_);
      SetEvent(self->done_);
    }
  }

  HANDLE ready_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  SRWLOCK requestLock_ = SRWLOCK_INIT;
  std::atomic<DWORD> requestOwner_{0};
  DumpRequest request_{};
  bool written_ = false;
};

constinit DumpThread dumpThread;

// The layer's one writer. Constant-initialised, so it exists before any code runs.
constinit CrashReportWriter theWriter;

}  // namespace

CrashReportWriter& CrashReports() {
  return theWriter;
}

void CrashReportWriter::Prepare(const std::filesystem::path& root) {
  BindDbgHelp();
  dumpThread.Start();
  dumpsDir_[0] = '\0';
  if (root.empty()) return;
  const std::u8string dir = (root / L"dumps").u8string();
  if (dir.size() >= kPathCapacity - 64) return;  // room for the file name
  std::memcpy(dumpsDir_, dir.c_str(), dir.size() + 1);
}

bool CrashReportWriter::Write(uint32 exceptionCode, void* exceptionInfo, uint32 buildId) const {
  static_assert(kPathCapacity <= kPathChars);
  if (miniDumpWriteDump.load() == nullptr || dumpsDir_[0] == '\0') return false;
  const DumpRequest request{dumpsDir_,     sequence_.fetch_add(1),
                            exceptionCode, static_cast<EXCEPTION_POINTERS*>(exceptionInfo),
                            buildId,       GetCurrentThreadId()};
  return dumpThread.Write(request);
}

std::filesystem::path CrashReportWriter::DumpsDir() const {
  return std::filesystem::u8path(dumpsDir_);
}

}  // namespace quorel::steam
