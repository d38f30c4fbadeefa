#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace {

// Runs `body` in a child process whose standard error is a pipe; `body` gets
// the pipe's read end (non-blocking) and answers "" or what went wrong.
std::string RunWithStderrPipe(const std::function<std::string(int)>& body) {
  return quorel::testsupport::RunInChild([&]() -> std::string {
    int err[2];
    if (pipe(err) != 0 || dup2(err[1], STDERR_FILENO) < 0) return "no stderr pipe";
    close(err[1]);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    return body(err[0]);
  });
}

// Everything the pipe holds now.
size_t Drain(int fd, std::string& out) {
  size_t total = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    // Answers the bytes taken by this call; an empty pipe, a closed one and a read error all end
    // it the same way.
    if (got <= 0) return total;
    out.append(chunk, static_cast<size_t>(got));
    total += static_cast<size_t>(got);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text behind the last newline is marked, so "a\nb" gives "a" and "b<cut>", and a line that lost
  // its end cannot equal a whole one.
  if (start < text.size()) lines.push_back(text.substr(start) + "<cut>");
  return lines;
}

std::string NumberedLine(int i) {
  char line[64];
  std::snprintf(line, sizeof(line), "line %05d xxxxxxxxxxxxxxxxxxxxxxxxxxxx", i);
  return line;
}

TEST(Win32DebugOutput, NarrowTextGoesToStandardErrorUnchanged) {
  testing::internal::CaptureStderr();
  // Nothing is added to the text: the second and third calls together make one line, and the byte
  // E9 passes through although it is not valid UTF-8.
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

// A reader that never reads (a launcher that ignores the pipe) must not stop
// the caller: the pipe fills, the queue behind it fills, the rest is dropped
// and counted; once the reader drains, everything queued arrives in order and
// whole, then the count, then what follows.
TEST(Win32DebugOutput, NeverReadPipeDoesNotBlockAndLosesNoOrder) {
  constexpr int kLines = 40000;
  constexpr int kLongLine = 100;  // longer than the pipe: written in parts
  const std::string long_line(70000, 'L');
  const std::string failure = RunWithStderrPipe([&](int reader) -> std::string {
    for (int i = 0; i < kLines; ++i) {
      // Nobody reads during this loop, so reaching its end is the proof that a full pipe does not
      // block the caller; otherwise the alarm ends the child.
      OutputDebugStringA(((i == kLongLine ? long_line : NumberedLine(i)) + "\n").c_str());
    }
    std::string out;
    // Each empty call lets queued text move into the room that the last drain made. The first
    // drain that finds nothing ends the loop.
    for (int i = 0; i < 100000; ++i) {
      OutputDebugStringA("");
      if (Drain(reader, out) == 0) break;
    }
    OutputDebugStringA("after the reader drained\n");
    Drain(reader, out);
    const std::vector<std::string> lines = Lines(out);
    if (lines.size() < 3) return "only " + std::to_string(lines.size()) + " lines";
    const size_t kept = lines.size() - 2;
    for (size_t i = 0; i < kept; ++i) {
      const std::string expected = i == kLongLine ? long_line : NumberedLine(static_cast<int>(i));
      if (lines[i] != expected) return "line " + std::to_string(i) + " is " + lines[i];
    }
    const std::string count = "debug output: " + std::to_string(kLines - kept) + " lines dropped";
    // If every line was kept, the queue never filled and the test has shown nothing.
    if (kept >= static_cast<size_t>(kLines)) return "nothing was dropped";
    if (lines[kept] != count) return "expected '" + count + "', got '" + lines[kept] + "'";
    if (lines[kept + 1] != "after the reader drained") return "last line " + lines[kept + 1];
    return "";
  });
  EXPECT_EQ(failure, "");
}

// Threads writing at once while a reader drains: every line arrives whole,
// each thread's lines in its order.
TEST(Win32DebugOutput, ConcurrentWritersKeepLinesWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  const std::string failure = RunWithStderrPipe([&](int reader) -> std::string {
    std::mutex mutex;
    std::string out;
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
      while (!stop) {
        // The wait is limited to 10 ms so that the thread notices the stop flag even when no data
        // comes.
        pollfd ready{reader, POLLIN, 0};
        poll(&ready, 1, 10);
        std::lock_guard<std::mutex> lock(mutex);
        Drain(reader, out);
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string line = "writer " + std::to_string(t) + " line " + std::to_string(i) +
                                   " " + std::string(static_cast<size_t>(i % 97), 'w') + "\n";
          // The two functions take turns, so both feed the same stream. The line is plain ASCII,
          // which makes widening it character by character exact.
          if (i % 2 == 0) {
            OutputDebugStringA(line.c_str());
          } else {
            const std::wstring wide(line.begin(), line.end());
            OutputDebugStringW(wide.c_str());
          }
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    // Written after all writers have been joined, so its arrival at the end means that the queue
    // is empty.
    OutputDebugStringA("writers done\n");
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // 13 is the length of the marker with its newline. The lock is needed because the drainer
        // appends to the same string.
        if (out.size() >= 13 && out.compare(out.size() - 13, 13, "writers done\n") == 0) break;
      }
      OutputDebugStringA("");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    // Only after this join may the string be read without the lock.
    drainer.join();
    std::vector<int> next(kThreads, 0);
    long long dropped = 0;
    for (const std::string& line : Lines(out)) {
      int t = -1;
      int i = -1;
      int length = 0;
      long long count = 0;
      if (std::sscanf(line.c_str(), "debug output: %lld lines dropped", &count) == 1) {
        dropped += count;
        continue;
      }
      if (line == "writers done") continue;
      // The %n stores where the filler starts and is not part of sscanf's result, so 2 means both
      // numbers were read. The filler must then have exactly the length its line number asks for.
      if (std::sscanf(line.c_str(), "writer %d line %d %n", &t, &i, &length) != 2 || t < 0 ||
          t >= kThreads || line.substr(static_cast<size_t>(length)) != std::string(i % 97, 'w')) {
        return "not a whole line: " + line.substr(0, 200);
      }
      // A number below the expected one is a line that came late or twice.
      if (i < next[t]) return "out of order: " + line.substr(0, 60);
      dropped -= i - next[t];
      next[t] = i + 1;
    }
    // Lines missing after a writer's last arrival leave no gap, so they are taken off here.
    for (int t = 0; t < kThreads; ++t) dropped -= kPerThread - next[t];
    if (dropped != 0) return "lines lost without a count: " + std::to_string(-dropped);
    return "";
  });
  EXPECT_EQ(failure, "");
}

// Each line goes to what standard error is when it is written: from one pipe to
// another (the first written through a descriptor of its own), to a regular file,
// to a second file, and back to a pipe.
TEST(Win32DebugOutput, LinesFollowStandardErrorWhereverItIsRedirected) {
  const std::string failure = RunWithStderrPipe([](int first) -> std::string {
    OutputDebugStringA("one\n");
    std::string out;
    Drain(first, out);
    if (out != "one\n") return "first pipe got '" + out + "'";

    int second[2];
    if (pipe(second) != 0) return "no second pipe";
    fcntl(second[0], F_SETFL, O_NONBLOCK);
    dup2(second[1], STDERR_FILENO);
    OutputDebugStringA("two\n");

    char fileA[] = "/tmp/quorel-debug-a-XXXXXX";
    char fileB[] = "/tmp/quorel-debug-b-XXXXXX";
    const int a = mkstemp(fileA);
    const int b = mkstemp(fileB);
    if (a < 0 || b < 0) return "no files";
    unlink(fileA);
    unlink(fileB);
    dup2(a, STDERR_FILENO);
    OutputDebugStringA("three\n");
    dup2(b, STDERR_FILENO);
    OutputDebugStringA("four\n");
    dup2(second[1], STDERR_FILENO);
    OutputDebugStringA("five\n");

    out.clear();
    Drain(first, out);
    if (!out.empty()) return "first pipe got '" + out + "' after it was replaced";
    Drain(second[0], out);
    if (out != "two\nfive\n") return "second pipe got '" + out + "'";
    for (const auto& [fd, expected] : {std::pair{a, "three\n"}, std::pair{b, "four\n"}}) {
      char text[64] = {};
      const ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
      if (got < 0 || std::string(text) != expected) return "a file got '" + std::string(text) + "'";
    }
    return "";
  });
  EXPECT_EQ(failure, "");
}

// A pipe whose reader is gone takes nothing, and the caller goes on.
TEST(Win32DebugOutput, PipeWithoutReaderDropsTheLine) {
  const std::string failure = RunWithStderrPipe([](int reader) -> std::string {
    // With the only read end closed, a write raises SIGPIPE, whose default action would kill the
    // child and show up as "killed by signal".
    close(reader);
    OutputDebugStringA("nobody reads this\n");
    OutputDebugStringW(L"nor this\n");
    return "";
  });
  EXPECT_EQ(failure, "");
}

// A child the test process traces (PTRACE_TRACEME) must see a debugger; an
// untraced child must not, whatever runs the test itself.
TEST(Win32DebugOutput, IsDebuggerPresentFollowsTheTracer) {
  // The child answers by exit status: 0 for no debugger, 1 for one seen, 3 when tracing was
  // refused. The untraced round runs first, so it has been checked even where the traced one is
  // skipped.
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
