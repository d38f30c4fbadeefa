#include <fcntl.h>
#include <shellapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "text/AsciiCase.h"

extern char** environ;

namespace quorel::win32 {
namespace {

constexpr ULONG_PTR kSuccess = 42;

// How long an opener that has started is watched for an early exit. xdg-open
// hands the address to the desktop and returns at once; one that is still
// running after this has started a program in the foreground (its generic
// mode runs the browser itself) and counts as started, as the Windows shell
// returns once the program is started.
constexpr long kEarlyAnswerWindowNs = 200'000'000;
constexpr long kEarlyAnswerPollNs = 2'000'000;

constexpr char kOpener[] = "xdg-open";
// The search path execvp uses when PATH is not set.
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";

HINSTANCE Answer(ULONG_PTR value) {
  return reinterpret_cast<HINSTANCE>(value);
}

// Verbs are case-insensitive on Windows.
bool IsOpenVerb(LPCWSTR verb) {
  if (verb == nullptr) return true;
  const wchar_t open[] = L"open";
  size_t i = 0;
  for (; open[i] != L'\0'; ++i) {
    if (text::AsciiToLower(verb[i]) != open[i]) return false;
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

// What the intermediate process learnt of the opener.
struct Report {
  enum Kind : int { kStartFailed, kExited, kRunning } kind;
  int value;  // errno for kStartFailed, the wait status for kExited
};

// Everything the processes after fork() need, prepared before it: between
// fork() and exec only async-signal-safe calls are made, so nothing there may
// allocate.
struct Launch {
  std::vector<std::string> candidates;  // the PATH search, in order
  std::vector<char*> argv;
};

Launch PrepareLaunch(char* address) {
  Launch launch;
  const char* path = std::getenv("PATH");
  const std::string search = path != nullptr ? path : kDefaultSearchPath;
  for (size_t start = 0;;) {
    const size_t end = search.find(':', start);
    const std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
    launch.candidates.push_back(dir.empty() ? kOpener : dir + "/" + kOpener);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  launch.argv = {const_cast<char*>(kOpener), address, nullptr};
  return launch;
}

void Send(int fd, Report report) {
  while (write(fd, &report, sizeof(report)) < 0 && errno == EINTR) {
  }
}

void ResetSignalsForChild() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE, SIGCHLD}) {
    sigaction(signal, &action, nullptr);
  }
}

// The opener: tries each candidate as execvp would, and on failure tells the
// intermediate process why through `exec_fd` (closed by a successful exec).
[[noreturn]] void RunOpener(const Launch& launch, int exec_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = ENOENT;
  bool denied = false;
  for (const std::string& candidate : launch.candidates) {
    execve(candidate.c_str(), launch.argv.data(), environ);
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE) {
      error = errno;
      break;
    }
  }
  if (error == ENOENT && denied) error = EACCES;
  while (write(exec_fd, &error, sizeof(error)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The intermediate process: starts the opener, watches it for the early
// answer, reports it and exits. An opener still running then is left to
// init, so this process never holds a child it would have to reap later and
// never waits for any child but its own.
[[noreturn]] void RunIntermediate(const Launch& launch, int report_fd) {
  ResetSignalsForChild();
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    Send(report_fd, {Report::kStartFailed, errno});
    _exit(0);
  }
  const pid_t opener = fork();
  if (opener == 0) {
    close(exec_pipe[0]);
    RunOpener(launch, exec_pipe[1]);
  }
  const int fork_error = errno;
  close(exec_pipe[1]);
  if (opener < 0) {
    Send(report_fd, {Report::kStartFailed, fork_error});
    _exit(0);
  }
  int exec_error = 0;
  ssize_t got = 0;
  while ((got = read(exec_pipe[0], &exec_error, sizeof(exec_error))) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof(exec_error))) {
    while (waitpid(opener, nullptr, 0) < 0 && errno == EINTR) {
    }
    Send(report_fd, {Report::kStartFailed, exec_error});
    _exit(0);
  }
  const long long deadline = MonotonicNs() + kEarlyAnswerWindowNs;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(opener, &status, WNOHANG);
    if (done == opener) {
      Send(report_fd, {Report::kExited, status});
      _exit(0);
    }
    if ((done < 0 && errno != EINTR) || MonotonicNs() >= deadline) break;
    const timespec pause{0, kEarlyAnswerPollNs};
    nanosleep(&pause, nullptr);
  }
  Send(report_fd, {Report::kRunning, 0});
  _exit(0);
}

// xdg-open gets the address as its only argument, never through a shell, so
// nothing in the address is interpreted.
ULONG_PTR RunXdgOpen(char* address) {
  Launch launch;
  try {
    launch = PrepareLaunch(address);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return SpawnError(errno);
  // No handler of this process may run in the child before it has reset them.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t intermediate = fork();
  if (intermediate == 0) {
    close(report[0]);
    RunIntermediate(launch, report[1]);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (intermediate < 0) {
    close(report[0]);
    return SpawnError(fork_error);
  }
  Report answer{};
  ssize_t got = 0;
  while ((got = read(report[0], &answer, sizeof(answer))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // The intermediate process exits right after its report. ECHILD: this
  // process has SIGCHLD ignored and the system reaped it.
  while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof(answer))) return SE_ERR_NOASSOC;
  switch (answer.kind) {
    case Report::kStartFailed:
      return SpawnError(answer.value);
    case Report::kExited:
      return WIFEXITED(answer.value) && WEXITSTATUS(answer.value) == 0 ? kSuccess : SE_ERR_NOASSOC;
    case Report::kRunning:
      return kSuccess;
  }
  return SE_ERR_NOASSOC;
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
