#include "core/IoThread.h"

#include <algorithm>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorel::runtime {
namespace {

// Gives the calling thread, for its lifetime, a stack of its own for signal handlers, so
// that a stack overflow on it still reaches the process's crash handler (which runs on the
// alternate stack) instead of killing the process unreported. A thread that already has
// one (a sanitizer gives each thread one) keeps it. Windows handles a stack overflow
// without help.
class AlternateSignalStack {
 public:
#if defined(_WIN32)
  AlternateSignalStack() {}  // user-provided, so the guard object is no unused variable
#else
  AlternateSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    guard_ = page > 0 ? std::size_t(page) : 4096;
    void* memory =
        ::mmap(nullptr, guard_ + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    // A handler that runs over the end faults on the guard page rather than writing into
    // whatever lies below.
    ::mprotect(memory, guard_, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + guard_;
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, guard_ + kSize);
      return;
    }
    memory_ = memory;
  }
  ~AlternateSignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, guard_ + kSize);
  }
#endif
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
#if !defined(_WIN32)
  // Room for the crash handler: it walks and writes the stack's frames.
  static constexpr std::size_t kSize = 256 * 1024;
  void* memory_ = nullptr;
  std::size_t guard_ = 0;
#endif
};

// The pool whose thread this is; null on every other thread.
thread_local const IoThreadPool* currentPool = nullptr;

constexpr size_t kMinThreads = 2;
constexpr size_t kMaxThreads = 4;

}  // namespace

size_t IoThreadPool::ThreadCount() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp(cores, kMinThreads, kMaxThreads);
}

void IoThreadPool::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  const size_t count = ThreadCount();
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
}

void IoThreadPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

bool IoThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

bool IoThreadPool::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool IoThreadPool::RunsOnCurrentThread() const {
  return currentPool == this;
}

void IoThreadPool::Loop() {
  const AlternateSignalStack signalStack;
  currentPool = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !running_ || !tasks_.empty(); });
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  currentPool = nullptr;
}

}  // namespace quorel::runtime
