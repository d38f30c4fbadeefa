/*
 * Runs posted tasks on a few threads that share one locked queue. Post appends a task and wakes
 * one thread; Loop takes from the front and runs it unlocked, so a task may itself post. Stop
 * clears running_, wakes every thread and joins them.
 */
#include "core/IoThread.h"

#include <algorithm>

#include "core/FaultHandlerStack.h"

namespace quorel::runtime {
namespace {

// The pool whose thread this is; null on every other thread.
thread_local const IoThreadPool* currentPool = nullptr;

constexpr size_t kMinThreads = 2;
constexpr size_t kMaxThreads = 4;

}  // namespace

size_t IoThreadPool::ThreadCount() {
  const size_t cores = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown; that becomes 2, and 16 cores
  // become 4.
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
  // Joined without the lock, since each thread needs it to leave Loop.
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
  // A stack overflow in a task must still reach the crash hooks.
  const FaultHandlerStack faultHandlerStack;
  currentPool = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !running_ || !tasks_.empty(); });
      // Tested instead of running_, so tasks queued before Stop still run before the thread ends.
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  currentPool = nullptr;
}

}  // namespace quorel::runtime
