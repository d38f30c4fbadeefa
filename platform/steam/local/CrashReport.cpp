#include "CrashReport.h"

#include <cstring>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "FileOps.h"

namespace quorel::steam {
namespace {

// Appends to a fixed buffer without allocating; text that does not fit is dropped.
class Line {
 public:
  Line(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  Line& Text(const char* text) {
    while (*text != '\0' && length_ + 1 < capacity_) buffer_[length_++] = *text++;
    buffer_[length_] = '\0';
    return *this;
  }
  Line& Decimal(unsigned long long value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char text[24];
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = '\0';
    return Text(text);
  }
  Line& Hex(unsigned long long value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char text[19] = "0x";
    int count = 2;
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const unsigned digit = unsigned(value >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        text[count++] = kHex[digit];
        started = true;
      }
    }
    text[count] = '\0';
    return Text(text);
  }
  std::size_t Length() const { return length_; }
  const char* Data() const { return buffer_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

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
