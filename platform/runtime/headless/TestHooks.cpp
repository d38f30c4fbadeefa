#include "headless/TestHooks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/RuntimeState.h"

namespace quorel::runtime::headless {
namespace {

void* volatile keptBlock = nullptr;

// Deep enough to overflow any thread's stack; the frame keeps the recursion real.
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + frame[0];
}

// Waits, on the UI thread, until the thread `thread` names is gone. Where a thread never
// ends alone (POSIX systems: a fault there ends the process) or cannot be named, for good.
#ifdef _WIN32
using ThreadName = HANDLE;
ThreadName CurrentThreadName() {
  return OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
}
void WaitUntilGone(ThreadName thread) {
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return;
  }
  std::promise<void>().get_future().wait();
}
#else
using ThreadName = int;
ThreadName CurrentThreadName() {
  return 0;
}
void WaitUntilGone(ThreadName) {
  std::promise<void> never;
  never.get_future().wait();
}
#endif

// Overflows an IO thread's stack and waits until that thread is gone: a fault the crash
// hooks take ends the program first, so the wait ends only when the system ended the
// thread alone, with the fault reported nowhere (Windows does so to a thread left with no
// stack for its exception). False when there is no IO thread.
bool OverflowAnIoThread() {
  std::promise<ThreadName> started;
  std::future<ThreadName> thread = started.get_future();
  // `started` is touched only before the recursion, while this thread waits for it.
  if (!State().io.Post([&started] {
        started.set_value(CurrentThreadName());
        Recurse(1);
      })) {
    return false;
  }
  WaitUntilGone(thread.get());
  return true;
}

}  // namespace

// The faults the crash hooks are tested with: a bad access on the UI thread (no kind),
// a heap corruption the C library aborts on, a stack overflow on the UI thread and on an
// IO thread, and (on Windows) a bad access on the UI thread that the system library making
// it handles itself, which must not end the program.
std::string Crash(const std::string& kind) {
  std::fflush(stdout);
  if (kind.empty()) {
#ifdef _WIN32
    // A real access violation: the C library's raise(SIGSEGV) would only end the process.
    int* volatile nowhere = nullptr;
    *nowhere = 1;
#else
    std::raise(SIGSEGV);
#endif
  } else if (kind == "double-free") {
    // The block is too large for the allocator's per-thread cache, so the second free is
    // caught with the heap's lock held; with that cache emptied first (the small blocks
    // are kept), any allocation in the crash path then waits for that lock for good.
    for (std::size_t size = 8; size <= 1040; size += 8) {
      for (int i = 0; i < 8; ++i) keptBlock = std::malloc(size);
    }
    void* volatile block = std::malloc(64 * 1024);
    std::free(block);
    std::free(block);
  } else if (kind == "handled") {
#ifdef _WIN32
    // IsBadReadPtr reads the address under its own exception handler.
    if (!IsBadReadPtr(reinterpret_cast<const void*>(0x10), 4)) {
      return "crash handled: address 0x10 was readable";
    }
#else
    return "crash handled: only on Windows";
#endif
  } else if (kind == "overflow") {
    Recurse(1);
  } else if (kind == "overflow-thread") {
    if (!OverflowAnIoThread()) return "crash overflow-thread: no IO thread";
  } else {
    return "crash " + kind + ": unknown fault";
  }
  return "crash " + kind + ": survived";
}

std::string Throw() {
  throw std::runtime_error("headless script: throw");
}

bool RefuseWindows(const CefCommandLine& commandLine) {
  // Tests of what the program does when the window system refuses a window.
  return commandLine.HasSwitch("headless-refuse-windows");
}

}  // namespace quorel::runtime::headless
