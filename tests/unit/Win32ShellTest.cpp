#include <gtest/gtest.h>
#include <shellapi.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

intptr_t Code(HINSTANCE result) {
  return reinterpret_cast<intptr_t>(result);
}

// Puts a fake xdg-open on a private PATH. It records its arguments, each
// followed by a NUL byte, into "args" beside itself and exits with the given
// status.
class Win32Shell : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    dir_ = fs::temp_directory_path() / ("quorel-win32-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    // Whatever the opener did, this process is left with no child: neither a
    // zombie to reap nor a running opener it would have to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // `then` is the rest of the script after the arguments are recorded.
  void InstallFakeXdgOpen(const std::string& then, fs::perms perms = fs::perms::owner_all) {
    const fs::path script = dir_ / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"${0%/*}/args\"\n"
                          << then << "\n";
    fs::permissions(script, perms);
  }
  void InstallFakeXdgOpen(int exit_status, fs::perms perms = fs::perms::owner_all) {
    InstallFakeXdgOpen("exit " + std::to_string(exit_status), perms);
  }

  // Waits for a file the opener writes once it runs. The opener writes it under another
  // name and renames it, so a file that exists is whole. The bound only guards against a
  // hang.
  std::optional<std::string> WaitForFile(const char* name) const {
    const fs::path file = dir_ / "bin" / name;
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(file)) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // A pipe in the folder that the opener reads from: it goes on only once the test has
  // written to it.
  fs::path MakeGate() const {
    const fs::path gate = dir_ / "bin" / "gate";
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    return gate;
  }
  // Lets the opener go on: opening the pipe waits for the opener to open its end.
  static void OpenGate(const fs::path& gate) { std::ofstream(gate) << "go\n"; }

  std::optional<std::vector<std::string>> RecordedArguments() const {
    std::FILE* file = std::fopen((dir_ / "bin" / "args").c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string all;
    char chunk[1024];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) all.append(chunk, got);
    std::fclose(file);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(all.substr(start, end - start));
    }
    return args;
  }

  std::string saved_path_;
  fs::path dir_;
};

TEST_F(Win32Shell, PassesTheAddressAsOneArgumentWithoutAShell) {
  InstallFakeXdgOpen(0);
  const wchar_t* address =
      L"https://example.com/a b?q=\"x\"&y='z';echo pwned $(touch hacked) `id` caf\u00E9";
  const intptr_t code =
      Code(ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL));
  EXPECT_GT(code, 32);
  const auto args = RecordedArguments();
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, std::vector<std::string>{
                       "https://example.com/a b?q=\"x\"&y='z';echo pwned $(touch hacked) `id` "
                       "caf\xC3\xA9"});
  EXPECT_FALSE(fs::exists("hacked"));
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "hacked"));
}

// xdg-open's generic mode runs the browser in the foreground; the shell must
// not wait for it, as the Windows shell returns once the program started. The
// opener here goes on only once the test opens the gate after the shell has
// answered (or, should the shell wait for the opener, after the watchdog's
// time, so that the test fails instead of hanging).
TEST_F(Win32Shell, OpenerStillRunningCountsAsStartedWithoutWaitingForIt) {
  const fs::path gate = MakeGate();
  InstallFakeXdgOpen(
      "PATH=/usr/bin:/bin\n"
      "echo $$ > \"${0%/*}/pid.new\" && mv \"${0%/*}/pid.new\" \"${0%/*}/pid\"\n"
      "read -r line < \"${0%/*}/gate\"\n"
      ": > \"${0%/*}/done.new\" && mv \"${0%/*}/done.new\" \"${0%/*}/done\"");
  const wchar_t* address = L"https://example.com/a b?q=\"x\";rm -rf $(id) `id` '";
  std::promise<void> answered;
  std::atomic<bool> gateOpened{false};
  std::thread watchdog([&, answer = answered.get_future()] {
    if (answer.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      gateOpened = true;
      OpenGate(gate);
    }
  });
  const intptr_t code =
      Code(ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL));
  answered.set_value();
  watchdog.join();
  EXPECT_GT(code, 32);
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "done")) << "the shell waited for the opener to exit";
  const std::optional<std::string> pid = WaitForFile("pid");
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(RecordedArguments(),
            std::vector<std::string>{"https://example.com/a b?q=\"x\";rm -rf $(id) `id` '"});
  if (!gateOpened) OpenGate(gate);
  EXPECT_TRUE(WaitForFile("done").has_value());
}

// The opener starts with nothing blocked and with default actions for the
// signals this process may block or ignore, so a browser it runs behaves.
TEST_F(Win32Shell, OpenerStartsWithDefaultSignalState) {
  InstallFakeXdgOpen(
      "PATH=/usr/bin:/bin\n"
      "while read -r key value; do case $key in Sig???:) echo \"$key $value\";; esac; done "
      "< /proc/$$/status > \"${0%/*}/signals.new\" && "
      "mv \"${0%/*}/signals.new\" \"${0%/*}/signals\"");
  sigset_t blocked;
  sigset_t saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
  auto* saved_pipe = std::signal(SIGPIPE, SIG_IGN);
  const intptr_t code = Code(
      ShellExecuteW(nullptr, L"open", L"https://example.com/", nullptr, nullptr, SW_SHOWNORMAL));
  std::signal(SIGPIPE, saved_pipe);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  EXPECT_GT(code, 32);
  const std::optional<std::string> signals = WaitForFile("signals");
  ASSERT_TRUE(signals.has_value());
  const size_t blk = signals->find("SigBlk:");
  const size_t ign = signals->find("SigIgn:");
  ASSERT_NE(blk, std::string::npos);
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::stoull(signals->substr(blk + 7), nullptr, 16), 0u);
  const unsigned long long ignored = std::stoull(signals->substr(ign + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGCHLD - 1)), 0u);
}

TEST_F(Win32Shell, NullVerbOpensAndOtherVerbsAreRefused) {
  InstallFakeXdgOpen(0);
  EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, L"steam://store/1", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(RecordedArguments(), std::vector<std::string>{"steam://store/1"});
  fs::remove(dir_ / "bin" / "args");
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"edit", L"steam://store/1", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(RecordedArguments(), std::nullopt);
}

TEST_F(Win32Shell, FailuresAnswerErrorCodes) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no xdg-open on PATH
    fs::perms perms;
    intptr_t expected;
    bool ignore_children = false;  // SIGCHLD ignored: the system reaps children
  };
  const Case cases[] = {
      {"missing", std::nullopt, fs::perms::owner_all, SE_ERR_FNF},
      {"fails", "exit 1", fs::perms::owner_all, SE_ERR_NOASSOC},
      {"fails with other status", "exit 4", fs::perms::owner_all, SE_ERR_NOASSOC},
      {"killed", "kill -9 $$", fs::perms::owner_all, SE_ERR_NOASSOC},
      {"fails while children are reaped by the system", "exit 1", fs::perms::owner_all,
       SE_ERR_NOASSOC, true},
      {"not executable", "exit 0", fs::perms::owner_read | fs::perms::owner_write,
       SE_ERR_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "bin" / "xdg-open");
    if (c.script) InstallFakeXdgOpen(*c.script, c.perms);
    auto* saved_child = std::signal(SIGCHLD, c.ignore_children ? SIG_IGN : SIG_DFL);
    const intptr_t code =
        Code(ShellExecuteW(nullptr, L"open", L"https://example.com/", nullptr, nullptr, 1));
    std::signal(SIGCHLD, saved_child);
    EXPECT_EQ(code, c.expected);
    EXPECT_LE(code, 32);
  }
}

TEST_F(Win32Shell, NullOrEmptyFileIsNotFound) {
  InstallFakeXdgOpen(0);
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", nullptr, nullptr, nullptr, 1)), SE_ERR_FNF);
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"", nullptr, nullptr, 1)), SE_ERR_FNF);
  EXPECT_EQ(RecordedArguments(), std::nullopt);
}

}  // namespace
