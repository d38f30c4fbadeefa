// The thread on which outside addresses reach the shell, so that the UI
// thread never waits for it: the shell returns only once the program for the
// address has started (or, with the desktop's opener, after it watched that
// opener for a moment), and a page can ask for many addresses.
//
// Jobs run one at a time in the order they were posted, so the answer lines
// come in the order of the addresses. The thread starts with the first job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LinkOpener {
 public:
  using Open = std::function<void(const std::wstring& address)>;
  using Refuse = std::function<void()>;
  // Addresses that may wait behind the one being opened.
  static constexpr size_t kMaxWaiting = 8;

  // `open` and `refuse` run on the opener's thread (on the caller's when no
  // thread could be started) and must not throw.
  LinkOpener(Open open, Refuse refuse);
  // Opens what is still waiting, then ends the thread. UI thread.
  ~LinkOpener();
  LinkOpener(const LinkOpener&) = delete;
  LinkOpener& operator=(const LinkOpener&) = delete;

  // Queues `address` for `open`. False, with nothing queued, when
  // kMaxWaiting addresses wait already. UI thread.
  bool post(std::wstring address);
  // Queues a call of `refuse`, in its turn after what was posted before.
  // Never fails: refusals in a row are counted, not stored one by one. UI
  // thread.
  void postRefusal();
  // Returns once every job posted so far has run. UI thread (tests).
  void waitUntilIdle();

 private:
  struct Job {
    std::wstring address;
    size_t refusals = 0;  // more than 0: this many refusals, no address
  };

  // False when no thread could be started.
  bool ensureThread();
  void run(const Job& job);
  // The opener's thread: work starts COM there and runs drain, which runs the
  // jobs until the destructor asks it to end and none is left.
  void work();
  void drain();

  const Open openAddress;
  const Refuse writeRefusal;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> jobs;   // guarded by mutex
  size_t waiting = 0;     // address jobs in `jobs`; guarded by mutex
  bool busy = false;      // a job is running; guarded by mutex
  bool stopping = false;  // guarded by mutex
  std::thread thread;     // UI thread only
};
