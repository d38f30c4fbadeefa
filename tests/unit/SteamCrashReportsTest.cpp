// Crash reports of the whole program in every Steam mode: a fault is reported and ends the
// process with -1 before the program goes on, whatever state the heap or the faulting
// thread's stack is in;
// under a debugger nothing is caught. The program runs on the headless engine, whose
// script's `crash` action makes the fault.
// POSIX only: the faults are signals in forked children and the debugger is a ptrace
// parent. On Windows the same outcomes are checked through the whole executable under
// Wine (tests/windows/).
#ifndef _WIN32
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SteamTestSupport.h"

namespace quorel::steam {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFileText;
using testing::ScopedEnv;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// A hang fails the test instead of holding it up; only a hang, however loaded the machine.
constexpr auto kWatchdog = std::chrono::seconds(120);
// The program's line for its window; the fault comes right after it.
constexpr char kReadyLine[] = "window: ";
// What the `crash` action prints when the program went on after the fault: after a fault on
// another thread, once the UI thread's wait for the fault is over.
constexpr char kSurvivedLine[] = ": survived";

struct Outcome {
  int status = 0;  // as waitpid gives it
  bool hung = false;
  bool untraceable = false;
  std::string out;
  std::string err;
};

// Runs the program with a script that opens the window and then makes the fault, in a
// temporary folder that is also the local emulation's root. Traced: the child asks to be
// traced by this process, which passes every signal on as a debugger that only watches does.
Outcome RunProgram(const std::filesystem::path& dir, const std::string& fault, bool traced) {
  const std::string script = (dir / "script").string();
  testing::WriteFileText(script, "window\ncrash " + fault + "\n");
  const std::string errFile = (dir / "err").string();
  const std::string program = QUOREL_PROGRAM_PATH;
  const std::string scriptSwitch = "--headless-script=" + script;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, STDERR_FILENO);
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    ::execl(program.c_str(), program.c_str(), scriptSwitch.c_str(), static_cast<char*>(nullptr));
    _exit(78);
  }
  ::close(pipeFds[1]);
  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + kWatchdog;
  bool reading = true;
  for (;;) {
    if (reading) {
      pollfd fd{pipeFds[0], POLLIN, 0};
      if (::poll(&fd, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) reading = false;
        if (got > 0) outcome.out.append(buffer, std::size_t(got));
      }
    } else {
      ::usleep(2000);
    }
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child && WIFSTOPPED(status)) {
      // The stop after exec is the tracer's own; any other signal goes on to the program.
      const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(long(signal)));
      continue;
    }
    if (done == child) {
      outcome.status = status;
      break;
    }
    if (Clock::now() > deadline) {
      outcome.hung = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &outcome.status, 0);
      break;
    }
  }
  ::close(pipeFds[0]);
  outcome.untraceable = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 77;
  outcome.err = ReadFileText(errFile);
  return outcome;
}

std::vector<std::filesystem::path> Reports(const std::filesystem::path& root) {
  return testing::FilesBelow(root / "dumps");
}

struct Mode {
  const char* name;
  const char* setting;
  const char* diagnostic;  // the start-up line that shows the mode is the one meant
};

// Steam off and a failed start-up have no backend; the local emulation is one.
constexpr Mode kModes[] = {
    {"local", "local", "Steam: local emulation in "},
    {"off", "off", "Steam: off; Steam is not available"},
    {"failed steamworks", "steamworks", "Steam: Steam client library not loaded"},
};

struct Fault {
  const char* action;
  const char* code;  // the exception code the report names
};

// A bad access, a heap corruption (the C library aborts) and a stack overflow under the
// main routine reach the translator with their code; a stack overflow on the runtime's IO
// thread reaches the process-wide filter, which reports code 0.
constexpr Fault kFaults[] = {
    {"", "0xc0000005"},
    {"double-free", "0x40000015"},
    {"overflow", "0xc0000005"},
    {"overflow-thread", "0x0"},
};

class SteamCrashReportsTest : public ::testing::Test {
 protected:
  SteamCrashReportsTest() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reports a double free itself; aborting afterwards lets the crash
    // hooks see it as they would without the sanitizer.
    sanitizer_.emplace("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=0");
#elif defined(__SANITIZE_THREAD__)
    // Its exit otherwise waits a second for the program's other threads.
    sanitizer_.emplace("TSAN_OPTIONS", "atexit_sleep_ms=0");
#endif
  }
  TempDir dir_;
  ScopedEnv root_{"QUOREL_STEAM_DIR", (dir_.path() / "steam").c_str()};
  ScopedEnv searchPath_{"LD_LIBRARY_PATH", nullptr};
  std::optional<ScopedEnv> sanitizer_;
};

TEST_F(SteamCrashReportsTest, EveryFaultInEverySteamModeIsReportedAndEndsWithMinusOne) {
  for (const Mode& mode : kModes) {
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(std::string(mode.name) + ", crash " + fault.action);
#if defined(__SANITIZE_THREAD__)
      // The thread sanitizer's allocator lets a double free pass unnoticed.
      if (std::string(fault.action) == "double-free") continue;
#endif
      const std::filesystem::path root = dir_.path() / "steam";
      std::filesystem::remove_all(root);
      ScopedEnv setting("QUOREL_STEAM", mode.setting);
      const Outcome outcome = RunProgram(dir_.path(), fault.action, false);
      EXPECT_THAT(outcome.err, HasSubstr(mode.diagnostic));
      EXPECT_FALSE(outcome.hung) << outcome.err;
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 255)
          << "status " << outcome.status << "\n"
          << outcome.err;
      // The fault came after the window opened and ended the program there and then: the
      // action's own end never came.
      EXPECT_THAT(outcome.out, HasSubstr(kReadyLine));
      EXPECT_THAT(outcome.out, Not(HasSubstr(kSurvivedLine)));
      const auto reports = Reports(root);
      EXPECT_EQ(reports.size(), 1u) << outcome.err;
      if (reports.size() != 1) continue;
      const std::string report = ReadFileText(root / "dumps" / reports[0]);
      EXPECT_THAT(report, HasSubstr(std::string("exception code: ") + fault.code +
                                    "\n"
                                    "build id: 1\n"));
      // The backtrace is there: writing it must not wait for the heap.
      EXPECT_THAT(report, ContainsRegex("backtrace:\n.*\\[0x[0-9a-f]+\\]\n"));
    }
  }
}

// A crash whose report cannot be written still ends with -1, and says why on standard error:
// dumps/ is a file, or a link planted in its place (which is not followed).
TEST_F(SteamCrashReportsTest, AReportThatCannotBeWrittenIsSaidWithTheFolderAndTheReason) {
  ScopedEnv setting("QUOREL_STEAM", "local");
  const std::filesystem::path root = dir_.path() / "steam";
  const std::filesystem::path dumps = root / "dumps";
  const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
  struct Case {
    const char* what;
    const char* reason;
    bool link;
  };
  const Case cases[] = {
      {"a file", "Not a directory", false},
      {"a link", "Too many levels of symbolic links", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(elsewhere);
    if (c.link) {
      std::filesystem::create_directory_symlink(elsewhere, dumps);
    } else {
      testing::WriteFileText(dumps, "not a folder");
    }
    const Outcome outcome = RunProgram(dir_.path(), "", false);
    EXPECT_FALSE(outcome.hung);
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 255)
        << "status " << outcome.status << "\n"
        << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("Steam: cannot write a crash report in " + dumps.string() +
                                       ": " + c.reason + "\n"));
    EXPECT_TRUE(testing::FilesBelow(elsewhere).empty());
    if (!c.link) {
      EXPECT_EQ(ReadFileText(dumps), "not a folder");
    }
  }
}

// Under a debugger the program registers no crash hook, so the debugger sees the fault as
// it happens: no report, and the signal ends the process.
TEST_F(SteamCrashReportsTest, UnderADebuggerAFaultIsNotCaught) {
  ScopedEnv setting("QUOREL_STEAM", "local");
  // A sanitizer's own fault handler would catch it instead.
  ScopedEnv asan("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
  ScopedEnv tsan("TSAN_OPTIONS", "handle_segv=0:handle_abort=0:atexit_sleep_ms=0");
  const Outcome outcome = RunProgram(dir_.path(), "", true);
  if (outcome.untraceable) GTEST_SKIP() << "this system does not let a process be traced";
  EXPECT_FALSE(outcome.hung);
  EXPECT_THAT(outcome.err, HasSubstr("Steam: local emulation in "));
  EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGSEGV)
      << "status " << outcome.status << "\n"
      << outcome.err;
  EXPECT_TRUE(Reports(dir_.path() / "steam").empty());

  // The same run without the debugger is caught and reported.
  const Outcome untraced = RunProgram(dir_.path(), "", false);
  EXPECT_TRUE(WIFEXITED(untraced.status) && WEXITSTATUS(untraced.status) == 255);
  EXPECT_EQ(Reports(dir_.path() / "steam").size(), 1u);
}

}  // namespace
}  // namespace quorel::steam
#endif  // _WIN32
