#include "CrashReport.h"

#include <cstring>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "FileOps.h"
#include "ReportLine.h"

namespace quorel::steam {
namespace {

// The layer's one writer. Constant-initialised, so it exists before any code runs.
constinit CrashReportWriter theWriter;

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
  if (dumpsDir_[0] == '\0' || !MakeFolders(dumpsDir_)) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto pid = static_cast<unsigned long long>(::getpid());

  char pathBuffer[kPathCapacity];
  Line path(pathBuffer, sizeof pathBuffer);
  path.Text(dumpsDir_).Text("/crash-").Decimal(static_cast<unsigned long long>(now.tv_sec));
  path.Text("-").Decimal(pid).Text("-").Decimal(sequence_.fetch_add(1)).Text(".txt");
  const int fd = ::open(path.Data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;

  char textBuffer[512];
  Line text(textBuffer, sizeof textBuffer);
  text.Text("Quorel crash report\nexception code: ").Hex(exceptionCode);
  text.Text("\nbuild id: ").Decimal(buildId);
  text.Text("\ntime: ").Decimal(static_cast<unsigned long long>(now.tv_sec));
  text.Text(" (unix seconds)\npid: ").Decimal(pid).Text("\nbacktrace:\n");
  WriteAll(fd, text.Data(), text.Length());
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
  return true;
}

std::filesystem::path CrashReportWriter::DumpsDir() const {
  return dumpsDir_;
}

CrashReportWriter& CrashReports() {
  return theWriter;
}

}  // namespace quorel::steam
