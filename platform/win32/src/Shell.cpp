#include <shellapi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>

extern char** environ;

namespace quorel::win32 {
namespace {

constexpr ULONG_PTR kSuccess = 42;

HINSTANCE Answer(ULONG_PTR value) {
  return reinterpret_cast<HINSTANCE>(value);
}

// Verbs are case-insensitive on Windows.
bool IsOpenVerb(LPCWSTR verb) {
  if (verb == nullptr) return true;
  const wchar_t open[] = L"open";
  size_t i = 0;
  for (; open[i] != L'\0'; ++i) {
    const wchar_t c = verb[i];
    if ((c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c) != open[i]) return false;
  }
  return verb[i] == L'\0';
}

ULONG_PTR SpawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return SE_ERR_FNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
      return ERROR_BAD_FORMAT;
    case ENOMEM:
      return 0;
    default:
      return SE_ERR_NOASSOC;
  }
}

// xdg-open gets the address as its only argument, never through a shell, so
// nothing in the address is interpreted.
ULONG_PTR RunXdgOpen(char* address) {
  char program[] = "xdg-open";
  char* argv[] = {program, address, nullptr};
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return 0;
  // The child starts with no blocked signals and default actions for the
  // crash signals this process may handle.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int error = posix_spawnp(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return SpawnError(error);
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, 0) == child) break;
    // ECHILD: the process reaps its children itself (SIGCHLD ignored); the
    // start is all that can be known.
    if (errno == ECHILD) return kSuccess;
    if (errno != EINTR) return SE_ERR_NOASSOC;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kSuccess : SE_ERR_NOASSOC;
}

}  // namespace
}  // namespace quorel::win32

extern "C" {

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
  namespace w = quorel::win32;
  if (lpFile == nullptr || lpFile[0] == L'\0') return w::Answer(SE_ERR_FNF);
  if (!w::IsOpenVerb(lpOperation)) return w::Answer(SE_ERR_NOASSOC);
  const int size = WideCharToMultiByte(CP_UTF8, 0, lpFile, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return w::Answer(SE_ERR_FNF);
  auto* address = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  if (address == nullptr) return w::Answer(0);
  ULONG_PTR result = 0;
  if (WideCharToMultiByte(CP_UTF8, 0, lpFile, -1, address, size, nullptr, nullptr) == size) {
    result = w::RunXdgOpen(address);
  }
  std::free(address);
  return w::Answer(result);
}

}  // extern "C"
