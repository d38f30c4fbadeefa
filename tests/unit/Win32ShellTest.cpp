#include <gtest/gtest.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void InstallFakeXdgOpen(int exit_status, fs::perms perms = fs::perms::owner_all) {
    const fs::path script = dir_ / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"${0%/*}/args\"\nexit "
                          << exit_status << "\n";
    fs::permissions(script, perms);
  }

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
    std::optional<int> exit_status;  // none: no xdg-open on PATH
    fs::perms perms;
    intptr_t expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, fs::perms::owner_all, SE_ERR_FNF},
      {"fails", 1, fs::perms::owner_all, SE_ERR_NOASSOC},
      {"fails with other status", 4, fs::perms::owner_all, SE_ERR_NOASSOC},
      {"not executable", 0, fs::perms::owner_read | fs::perms::owner_write, SE_ERR_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "bin" / "xdg-open");
    if (c.exit_status) InstallFakeXdgOpen(*c.exit_status, c.perms);
    const intptr_t code =
        Code(ShellExecuteW(nullptr, L"open", L"https://example.com/", nullptr, nullptr, 1));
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
