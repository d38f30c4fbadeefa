// Crash reports of the local emulation: a small text file per crash in <root>/dumps/.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

#include "steam/steam_api.h"

namespace quorel::steam {

class CrashReportWriter {
 public:
  // Any thread, not from a signal handler. An empty root leaves the writer unable to write.
  explicit CrashReportWriter(const std::filesystem::path& root);
  CrashReportWriter(const CrashReportWriter&) = delete;
  CrashReportWriter& operator=(const CrashReportWriter&) = delete;

  // UI thread, before other threads crash: points the writer at another root.
  void SetRoot(const std::filesystem::path& root);

  // UI thread: creates the dumps folder and loads what the backtrace needs, so the first
  // crash does not have to.
  void Prepare() const;

  // Any thread, async-signal-safe: only open/write/close/mkdir on the precomputed path and
  // stack buffers. The file is dumps/crash-<unix seconds>-<pid>-<sequence>.txt and holds
  // the exception code, build id, time, pid and a backtrace. False when nothing was written.
  // On Windows (CrashReport_win.cpp) it is a minidump, crash-...-<sequence>.dmp, of the
  // calling (faulting) thread's exception (exceptionInfo: its EXCEPTION_POINTERS, or null),
  // with the code and build id in its comment stream.
  bool Write(uint32 exceptionCode, void* exceptionInfo, uint32 buildId) const;

  // The folder the reports go to (empty when the writer cannot write). UI thread.
  std::filesystem::path DumpsDir() const;

 private:
  static constexpr std::size_t kPathCapacity = 4096;
  char dumpsDir_[kPathCapacity] = {};
  mutable std::atomic<unsigned> sequence_{0};
};

}  // namespace quorel::steam
