#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <string>

namespace {

TEST(Win32DebugOutput, NarrowTextGoesToStandardErrorUnchanged) {
  testing::internal::CaptureStderr();
  OutputDebugStringA("OnQuery {\"cmd\":\"save\"}\n");
  OutputDebugStringA("index.html");
  OutputDebugStringA("\n");
  OutputDebugStringA("raw \xE9 byte\n");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "OnQuery {\"cmd\":\"save\"}\nindex.html\nraw \xE9 byte\n");
}

TEST(Win32DebugOutput, WideTextGoesToStandardErrorAsUtf8) {
  testing::internal::CaptureStderr();
  OutputDebugStringW(L"WinQuorel OnBeforeNavigation https://example.com/caf\u00E9 \u20AC\n");
  OutputDebugStringW(L"");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WinQuorel OnBeforeNavigation https://example.com/caf\xC3\xA9 \xE2\x82\xAC\n");
}

// A child the test process traces (PTRACE_TRACEME) must see a debugger; an
// untraced child must not, whatever runs the test itself.
TEST(Win32DebugOutput, IsDebuggerPresentFollowsTheTracer) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
      _exit(IsDebuggerPresent() ? 1 : 0);
    }
    close(ready[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), traced ? 1 : 0);
  }
}

}  // namespace
