#include "CrashReport.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "FileOps.h"
#include "ReportLine.h"

namespace quorel::steam {
namespace {

// The layer's one writer. Constant-initialised, so it exists before any code runs.
constinit CrashReportWriter theWriter;

// Async-signal-safe: says on standard error, in one write, that no report could be written in
// the folder and why. Always false.
bool Refused(const char* dumpsDir, int code) {
  char lineBuffer[CrashReportWriter::kLineCapacity];
  Line line(lineBuffer, sizeof lineBuffer);
  // strerrordesc_np reads a constant table: no locale, no allocation, unlike strerror.
  const char* reason = ::strerrordesc_np(code);
  line.Text("Steam: cannot write a crash report in ").Text(dumpsDir).Text(": ");
  line.Text(reason != nullptr ? reason : "unknown error").Text("\n");
  WriteAll(STDERR_FILENO, line.Data(), line.Length());
  return false;
}

}  // namespace

void CrashReportWriter::Prepare(const std::filesystem::path& root) {
  dumpsDir_[0] = '\0';
  if (!root.empty()) {
    const std::string dir = (root / "dumps").string();
    if (dir.size() < kPathCapacity - 64) {  // room for the file name
      std::memcpy(dumpsDir_, dir.c_str(), dir.size() + 1);
    }
  }
  // The first backtrace() loads the unwinder, which allocates: do it now, not in a crash.
  void* frames[4];
  ::backtrace(frames, 4);
}

bool CrashReportWriter::Write(uint32 exceptionCode, void* /*exceptionInfo*/, uint32 buildId) const {
  if (dumpsDir_[0] == '\0') return false;
  // The root as named, then dumps/ and the report below it without following a link, so a
  // link planted in place of dumps/ cannot send the report elsewhere.
  char rootBuffer[kPathCapacity];
  std::memcpy(rootBuffer, dumpsDir_, sizeof rootBuffer);
  char* slash = std::strrchr(rootBuffer, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  const char* dumpsName = slash + 1;
  if (rootBuffer[0] == '\0') std::memcpy(rootBuffer, "/", 2);
  if (!MakeFolders(rootBuffer)) return Refused(dumpsDir_, errno);
  const int root = ::open(rootBuffer, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Refused(dumpsDir_, errno);
  if (::mkdirat(root, dumpsName, 0700) == 0) ::fsync(root);
  const int dumps = ::openat(root, dumpsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int dumpsError = dumps < 0 ? FolderOpenError(root, dumpsName, errno) : 0;
  ::close(root);
  if (dumps < 0) return Refused(dumpsDir_, dumpsError);

  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto pid = static_cast<unsigned long long>(::getpid());
  char nameBuffer[128];
  Line name(nameBuffer, sizeof nameBuffer);
  name.Text("crash-").Decimal(static_cast<unsigned long long>(now.tv_sec));
  name.Text("-").Decimal(pid).Text("-").Decimal(sequence_.fetch_add(1)).Text(".txt");
  const int fd =
      ::openat(dumps, name.Data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int openError = errno;
  ::close(dumps);
  if (fd < 0) return Refused(dumpsDir_, openError);

  char textBuffer[512];
  Line text(textBuffer, sizeof textBuffer);
  text.Text("Quorel crash report\nexception code: ").Hex(exceptionCode);
  text.Text("\nbuild id: ").Decimal(buildId);
  text.Text("\ntime: ").Decimal(static_cast<unsigned long long>(now.tv_sec));
  text.Text(" (unix seconds)\npid: ").Decimal(pid).Text("\nbacktrace:\n");
  const bool written = WriteAll(fd, text.Data(), text.Length());
  const int writeError = errno;
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
  if (!written) Refused(dumpsDir_, writeError);
  return true;
}

std::filesystem::path CrashReportWriter::DumpsDir() const {
  return dumpsDir_;
}

CrashReportWriter& CrashReports() {
  return theWriter;
}

}  // namespace quorel::steam
