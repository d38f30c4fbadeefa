// The web processes' memory limit, kept from the UI process.
//
// WebKit's own memory-pressure handler (set up with the same limit on the
// web context) measures from a timer on the web process's main thread, so a
// page that allocates in one long-running script never lets it run and grows
// until the system's OOM killer picks a process. The watch measures every
// web process below this one from the UI thread instead and ends one that
// uses more than the limit (SIGKILL); the views it served then hear that
// their web process ended, and the watch tells them it was for its memory.
//
// Threads: the main thread (the UI thread once the loop runs) only.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace quorel::runtime::webkitgtk {

// Every WebKit web process below `pid` (WebKit's helpers keep their executable's name).
std::vector<pid_t> WebProcessesBelow(pid_t pid);

class MemoryWatch {
 public:
  static constexpr guint kIntervalMs = 500;

  explicit MemoryWatch(unsigned limitMb) : limitKb_(static_cast<unsigned long>(limitMb) * 1024) {}
  ~MemoryWatch() { Stop(); }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  void Start();
  void Stop();
  // Whether a web process the watch ended is still being reported gone (until
  // the next measurement no longer finds it).
  bool EndedOne() const { return !ended_.empty(); }

 private:
  static gboolean Tick(gpointer self);

  unsigned long limitKb_;
  guint source_ = 0;
  std::set<pid_t> ended_;
};

}  // namespace quorel::runtime::webkitgtk
