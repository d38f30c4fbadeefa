#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace quorel::win32 {
namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

// Text waiting for a reader that does not keep up; beyond this it is dropped.
constexpr size_t kQueueLimit = size_t{1} << 20;

// How standard error can be written without waiting.
enum class Mode {
  kNone,         // closed: the text is dropped, as on Windows with no debugger
  kDirect,       // a regular file: writes do not wait for a reader
  kNonBlocking,  // a pipe, reopened with its own non-blocking open file
  kSocket,       // send() with MSG_DONTWAIT
  kPollFirst,    // a terminal, or a pipe that could not be reopened
};

// Standard error as the program's debugger output. The caller never waits for
// the reader: what cannot be written at once goes into a bounded queue that
// later calls write first, so lines keep their order and a line cut short by
// the system is finished before anything else is written. The descriptor's
// own flags are left alone for the program's other writers.
class DebugOutput {
 public:
  void Write(const char* text, size_t size) {
    const int saved_errno = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Refresh()) {
      if (Flush() && dropped_ > 0) {
        char line[64];
        const int length =
            std::snprintf(line, sizeof(line), "debug output: %llu lines dropped\n", dropped_);
        dropped_ = 0;
        Submit(line, static_cast<size_t>(length));
      }
      if (size > 0) Submit(text, size);
    }
    errno = saved_errno;
  }

 private:
  // Which file standard error is, and its kind.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    bool operator==(const Identity&) const = default;
  };

  // What standard error is now; nothing when it is closed.
  static std::optional<Identity> Identify() {
    // Only the type and inode are asked for: a query of the file's times makes
    // the kernel give the next write to a regular file a fine-grained change
    // time of its own, which more than doubles the cost of every line written.
    struct statx now {};
    const int asked = statx(STDERR_FILENO, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &now);
    if (asked == 0 && (now.stx_mask & (STATX_TYPE | STATX_INO)) == (STATX_TYPE | STATX_INO)) {
      return Identity{makedev(now.stx_dev_major, now.stx_dev_minor),
                      static_cast<ino_t>(now.stx_ino), static_cast<mode_t>(now.stx_mode & S_IFMT)};
    }
    if (asked != 0 && errno == EBADF) return std::nullopt;
    // A kernel or sandbox without statx, or a file system that did not say.
    struct stat old {};
    if (fstat(STDERR_FILENO, &old) != 0) return std::nullopt;
    return Identity{old.st_dev, old.st_ino, old.st_mode & S_IFMT};
  }

  // Follows standard error to whatever it is now (tests and launchers
  // redirect it).
  bool Refresh() {
    const std::optional<Identity> now = Identify();
    if (!now) {
      Close();
      return false;
    }
    if (mode_ != Mode::kNone && *now == identity_) return true;
    Close();
    identity_ = *now;
    const mode_t type = now->type;
    fd_ = STDERR_FILENO;
    if (S_ISREG(type) || S_ISBLK(type)) {
      mode_ = Mode::kDirect;
    } else if (S_ISSOCK(type)) {
      mode_ = Mode::kSocket;
    } else if (S_ISFIFO(type)) {
      // A new open file of the same pipe: O_NONBLOCK there does not reach
      // the descriptor the rest of the program writes to.
      const int own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (own >= 0) {
        fd_ = own;
        mode_ = Mode::kNonBlocking;
      } else {
        mode_ = Mode::kPollFirst;
      }
    } else {
      mode_ = Mode::kPollFirst;
    }
    return true;
  }

  void Close() {
    if (fd_ > STDERR_FILENO) close(fd_);
    fd_ = -1;
    mode_ = Mode::kNone;
  }

  // The bytes written, 0 when the reader is not ready, -1 when the output
  // is gone (a pipe without reader: no SIGPIPE is raised for a closed reader
  // seen before the write).
  ssize_t TryWrite(const char* text, size_t size) {
    size_t chunk = size;
    if (mode_ != Mode::kDirect) {
      pollfd ready{fd_, POLLOUT, 0};
      int polled = 0;
      while ((polled = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
      }
      if (polled < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
      if ((ready.revents & POLLOUT) == 0) return 0;
      // A blocking pipe takes at least PIPE_BUF bytes once it polls writable.
      if (mode_ == Mode::kPollFirst && chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    for (;;) {
      const ssize_t written = mode_ == Mode::kSocket
                                  ? send(fd_, text, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(fd_, text, chunk);
      if (written >= 0) return written;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
  }

  // Writes the queue in order; true when it is empty.
  bool Flush() {
    while (!queue_.empty()) {
      const std::string& head = queue_.front();
      const ssize_t written = TryWrite(head.data() + head_written_, head.size() - head_written_);
      if (written == 0) return false;
      if (written > 0) head_written_ += static_cast<size_t>(written);
      if (written < 0 || head_written_ == head.size()) {
        queued_bytes_ -= head.size();
        queue_.pop_front();
        head_written_ = 0;
      }
    }
    return true;
  }

  // One line: written at once when nothing waits before it, else queued.
  // While lines are being dropped, every line is dropped until the queue
  // has been written, so the count line stands where the gap is.
  void Submit(const char* text, size_t size) {
    size_t done = 0;
    if (queue_.empty() && dropped_ == 0) {
      const ssize_t written = TryWrite(text, size);
      if (written < 0) return;
      done = static_cast<size_t>(written);
      if (done == size) return;
    }
    // The rest of a line already begun is always kept: a line is never cut.
    if (done == 0 && (dropped_ > 0 || queued_bytes_ + size > kQueueLimit)) {
      ++dropped_;
      return;
    }
    try {
      queue_.emplace_back(text + done, size - done);
      queued_bytes_ += size - done;
    } catch (const std::bad_alloc&) {
      ++dropped_;
    }
  }

  std::mutex mutex_;
  int fd_ = -1;
  Mode mode_ = Mode::kNone;
  Identity identity_;
  std::deque<std::string> queue_;
  size_t head_written_ = 0;
  size_t queued_bytes_ = 0;
  unsigned long long dropped_ = 0;
};

// Never destroyed: other threads may still write while the program exits.
DebugOutput& Output() {
  static DebugOutput* output = new DebugOutput;
  return *output;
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
  quorel::win32::Output().Write(lpOutputString, std::strlen(lpOutputString));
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
      quorel::win32::Output().Write(text, static_cast<size_t>(size) - 1);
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
