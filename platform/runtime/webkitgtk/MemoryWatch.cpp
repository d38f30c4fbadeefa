/*
 * Finds WebKit web processes by walking /proc down from a process, and kills those whose private
 * memory exceeds a limit. A GLib timer, added by Start and removed by Stop, repeats the
 * measurement from this process's own pid. The set of killed pids carries over between ticks, so a
 * process still listed after its kill is not signalled again.
 */
#include "webkitgtk/MemoryWatch.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace quorel::runtime::webkitgtk {
namespace {

void CollectWebProcesses(const std::string& pid, std::vector<pid_t>& found, int depth) {
  if (depth > 16) return;
  DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
  if (!tasks) return;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    // The kernel lists a child under the thread that created it, so each thread's file is read.
    std::ifstream children("/proc/" + pid + "/task/" + task->d_name + "/children");
    std::string child;
    while (children >> child) {
      std::ifstream comm("/proc/" + child + "/comm");
      std::string name;
      std::getline(comm, name);
      // The kernel keeps 15 characters of "WebKitWebProcess".
      if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(std::atoi(child.c_str()));
      CollectWebProcesses(child, found, depth + 1);
    }
  }
  closedir(tasks);
}

// Resident memory the process does not share (statm: resident minus shared pages), in kB.
unsigned long PrivateResidentKb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  unsigned long size = 0, resident = 0, shared = 0;
  // An unreadable or vanished process counts as 0, hence never over the limit; the comparison
  // keeps the unsigned subtraction from wrapping.
  if (!(statm >> size >> resident >> shared) || shared > resident) return 0;
  static const unsigned long pageKb = static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024;
  // With 4 KiB pages, 50000 resident and 10000 shared pages give 160000 kB.
  return (resident - shared) * pageKb;
}

}  // namespace

std::vector<pid_t> WebProcessesBelow(pid_t pid) {
  std::vector<pid_t> found;
  CollectWebProcesses(std::to_string(pid), found, 0);
  return found;
}

void MemoryWatch::Start() {
  if (!source_) source_ = g_timeout_add(kIntervalMs, Tick, this);
}

void MemoryWatch::Stop() {
  // Zeroing the id makes a second Stop do nothing and lets Start add a new timer.
  if (source_) g_source_remove(std::exchange(source_, 0));
}

gboolean MemoryWatch::Tick(gpointer self) {
  auto* watch = static_cast<MemoryWatch*>(self);
  const std::vector<pid_t> processes = WebProcessesBelow(getpid());
  std::set<pid_t> stillThere;
  for (pid_t pid : processes) {
    if (watch->ended_.count(pid)) {
      stillThere.insert(pid);
      continue;
    }
    const unsigned long kb = PrivateResidentKb(pid);
    if (kb <= watch->limitKb_) continue;
    std::fprintf(stderr,
                 "runtime: the web process %d uses %lu MiB, over its limit of %lu MiB; ending it\n",
                 static_cast<int>(pid), kb / 1024, watch->limitKb_ / 1024);
    std::fflush(stderr);
    // A failed kill is not recorded, so the next tick measures the process again.
    if (kill(pid, SIGKILL) == 0) stillThere.insert(pid);
  }
  watch->ended_ = std::move(stillThere);
  return G_SOURCE_CONTINUE;
}

}  // namespace quorel::runtime::webkitgtk
