// Crash reports of the Steam layer: a small text file per crash in <root>/dumps/, written by
// the one writer CrashReports() whenever no Steam client library writes the dump itself (the
// local emulation, Steam off, a failed start-up, a library without minidumps).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

#include "steam/steam_api.h"

namespace quorel::steam {

class CrashReportWriter {
 public:
  constexpr CrashReportWriter() = default;
  CrashReportWriter(const CrashReportWriter&) = delete;
  CrashReportWriter& operator=(const CrashReportWriter&) = delete;

  // Points the writer at <root>/dumps and loads now what a backtrace needs (the unwinder
  // allocates when first used, which a crash handler must not), so that Write never
  // allocates. An empty root leaves the writer unable to write. The folder itself is made by
  // the first report. Main thread, while no other thread can crash (at start-up).
  void Prepare(const std::filesystem::path& root);

  // Any thread, async-signal-safe: only mkdir/open/write/close on the prepared path and
  // stack buffers; dumps/ and the report are opened without following links. When no report
  // can be written, a "Steam: " line on standard error names the folder and the reason. The file
  // is dumps/crash-<unix seconds>-<pid>-<sequence>.txt and holds the exception code, build id,
  // time, pid and a backtrace. False when nothing was written. On Windows (CrashReport_win.cpp)
  // it is a minidump, crash-...-<sequence>.dmp, of the calling (faulting) thread's exception
  // (exceptionInfo: its EXCEPTION_POINTERS, or null), with the code and build id in its comment
  // stream, written by a thread that Prepare made for it while the calling thread waits.
  bool Write(uint32 exceptionCode, void* exceptionInfo, uint32 buildId) const;

  // The folder the reports go to (empty when the writer cannot write). Main thread.
  std::filesystem::path DumpsDir() const;

  static constexpr std::size_t kPathCapacity = 4096;
  static constexpr std::size_t kLineCapacity = kPathCapacity + 128;

 private:
  char dumpsDir_[kPathCapacity] = {};
  mutable std::atomic<unsigned> sequence_{0};
};

// The Steam layer's one crash-report writer. It is prepared during static initialisation (for
// the root the environment names), so it is ready before main registers the crash hooks, and
// again by every SteamAPI_Init, whatever its outcome, and by the backends that use it.
CrashReportWriter& CrashReports();

}  // namespace quorel::steam
