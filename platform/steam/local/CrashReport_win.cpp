// Crash reports of the local emulation on Windows: one minidump per crash in
// <root>\dumps\, the format a Windows developer opens in a debugger. The
// exception code and build id go into the dump's comment stream, and the
// exception itself into its exception stream. Written from the faulting thread
// (the crash hooks run there), with dbghelp bound by Prepare beforehand.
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

// The layer's one writer. Constant-initialised, so it exists before any code runs.
constinit CrashReportWriter theWriter;

}  // namespace

CrashReportWriter& CrashReports() {
  return theWriter;
}

void CrashReportWriter::Prepare(const std::filesystem::path& root) {
  BindDbgHelp();
  dumpsDir_[0] = '\0';
  if (root.empty()) return;
  const std::u8string dir = (root / L"dumps").u8string();
  if (dir.size() >= kPathCapacity - 64) return;  // room for the file name
  std::memcpy(dumpsDir_, dir.c_str(), dir.size() + 1);
}

bool CrashReportWriter::Write(uint32 exceptionCode, void* exceptionInfo, uint32 buildId) const {
  MiniDumpWriteDumpFunction writeDump = miniDumpWriteDump.load();
  if (writeDump == nullptr || dumpsDir_[0] == '\0') return false;
  const auto seconds = static_cast<unsigned long long>(std::time(nullptr));
  const auto pid = static_cast<unsigned long long>(GetCurrentProcessId());

  char nameBuffer[kPathCapacity];
  Line name(nameBuffer, sizeof nameBuffer);
  name.Text(dumpsDir_).Text("\\crash-").Decimal(seconds).Text("-").Decimal(pid);
  name.Text("-").Decimal(sequence_.fetch_add(1)).Text(".dmp");
  wchar_t dir[kPathCapacity];
  wchar_t path[kPathCapacity];
  if (!WidePath(dumpsDir_, dir, int(kPathCapacity)) || !MakeWideFolders(dir) ||
      !WidePath(name.Data(), path, int(kPathCapacity))) {
    return false;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  char commentBuffer[256];
  Line comment(commentBuffer, sizeof commentBuffer);
  comment.Text("Quorel crash report\nexception code: ").Hex(exceptionCode);
  comment.Text("\nbuild id: ").Decimal(buildId);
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
  exception.ThreadId = GetCurrentThreadId();
  exception.ExceptionPointers = static_cast<EXCEPTION_POINTERS*>(exceptionInfo);
  exception.ClientPointers = FALSE;

  const BOOL written =
      writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                exceptionInfo != nullptr ? &exception : nullptr, &streams, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) DeleteFileW(path);
  return written != FALSE;
}

std::filesystem::path CrashReportWriter::DumpsDir() const {
  return std::filesystem::u8path(dumpsDir_);
}

}  // namespace quorel::steam
