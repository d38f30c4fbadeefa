#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace quorel::win32 {
namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

// One write keeps a line from interleaving with other writers' output; the
// rest is written only if the system cut the write short.
void WriteToStandardError(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, text, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace
}  // namespace quorel::win32

extern "C" {

DWORD WINAPI GetLastError(void) {
  return quorel::win32::last_error;
}

void WINAPI SetLastError(DWORD dwErrCode) {
  quorel::win32::last_error = dwErrCode;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  quorel::win32::WriteToStandardError(lpOutputString, std::strlen(lpOutputString));
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr || lpOutputString[0] == L'\0') return;
  const DWORD saved_error = GetLastError();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (text != nullptr &&
        WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, text, size, nullptr, nullptr) == size) {
      quorel::win32::WriteToStandardError(text, static_cast<size_t>(size) - 1);
    }
    std::free(text);
  }
  SetLastError(saved_error);
}

BOOL WINAPI IsDebuggerPresent(void) {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char status[4096];
  size_t size = 0;
  while (size < sizeof(status) - 1) {
    const ssize_t got = read(fd, status + size, sizeof(status) - 1 - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
  }
  close(fd);
  status[size] = '\0';
  const char* tracer = std::strstr(status, "\nTracerPid:");
  if (tracer == nullptr) return FALSE;
  return std::strtol(tracer + std::strlen("\nTracerPid:"), nullptr, 10) != 0 ? TRUE : FALSE;
}

}  // extern "C"
