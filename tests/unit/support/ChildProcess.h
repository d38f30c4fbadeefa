// Runs a test's body in a child process (POSIX): for what a test must not do to
// its own process, such as redirecting standard error or installing a system-call
// filter. The body answers "" or what went wrong; a watchdog ends a child that
// hangs, so a regression fails instead of hanging the suite.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

namespace quorel::testsupport {

// What `body` answered in the child: "" when all was well, else its text, or
// "hung", "killed by signal N", "child failed" when the child itself went wrong.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int result[2];
  if (::pipe(result) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(result[0]);
    ::alarm(20);
    const std::string failure = body();
    if (!failure.empty() && ::write(result[1], failure.data(), failure.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(result[1]);
  std::string failure;
  char chunk[4096];
  for (ssize_t got; (got = ::read(result[0], chunk, sizeof(chunk))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    failure.append(chunk, static_cast<size_t>(got));
  }
  ::close(result[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "hung"
                                       : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return failure;
}

}  // namespace quorel::testsupport
