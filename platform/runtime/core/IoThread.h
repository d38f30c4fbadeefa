// The runtime's IO threads: a small pool that runs the scheme factories' work.
// Tasks start in posting order and run side by side, each whole on one thread;
// what must reach the UI thread in order is put in order by whoever posts (see
// EngineRequestResource).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorel::runtime {

class IoThreadPool {
 public:
  IoThreadPool() = default;
  IoThreadPool(const IoThreadPool&) = delete;
  IoThreadPool& operator=(const IoThreadPool&) = delete;
  ~IoThreadPool() { Stop(); }

  // Any thread. How many threads Start runs: the machine's cores, at least
  // two (so one long request never holds up the rest) and at most four (each
  // request holds its own copy of the game's archive while it runs, so this
  // bounds the memory a burst of requests takes).
  static size_t ThreadCount();

  // Main thread.
  void Start();
  // Main thread: runs what was posted, then joins every thread.
  void Stop();
  // Any thread. False when the pool is not running.
  bool Post(std::function<void()> task);
  // Any thread. Whether the pool takes tasks (false once Stop has begun).
  bool Running();
  // Any thread. Whether the calling thread is one of this pool's threads.
  bool RunsOnCurrentThread() const;

 private:
  void Loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorel::runtime
