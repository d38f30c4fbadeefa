// The runtime's IO thread: runs the scheme factories' work in posting order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorel::runtime {

class IoThread {
 public:
  IoThread() = default;
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  ~IoThread() { Stop(); }

  // Main thread.
  void Start();
  // Main thread: runs what was posted, then joins.
  void Stop();
  // Any thread. False when the thread is not running.
  bool Post(std::function<void()> task);
  std::thread::id Id() const;

 private:
  void Loop();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace quorel::runtime
