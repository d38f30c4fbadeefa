#include "client/LinkOpener.h"

// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <objbase.h>

#include <exception>
#include <system_error>
#include <utility>

LinkOpener::LinkOpener(Open open, Refuse refuse)
    : openAddress(std::move(open)), writeRefusal(std::move(refuse)) {}

LinkOpener::~LinkOpener() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  if (thread.joinable()) thread.join();
}

bool LinkOpener::post(std::wstring address) {
  if (!ensureThread()) {
    run(Job{std::move(address), 0});
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (waiting >= kMaxWaiting) return false;
    jobs.push_back(Job{std::move(address), 0});
    ++waiting;
  }
  wake.notify_one();
  return true;
}

void LinkOpener::postRefusal() {
  if (!ensureThread()) {
    run(Job{{}, 1});
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!jobs.empty() && jobs.back().refusals > 0) {
      ++jobs.back().refusals;
    } else {
      jobs.push_back(Job{{}, 1});
    }
  }
  wake.notify_one();
}

void LinkOpener::waitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex);
  idle.wait(lock, [this] { return jobs.empty() && !busy; });
}

bool LinkOpener::ensureThread() {
  if (thread.joinable()) return true;
  try {
    thread = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void LinkOpener::run(const Job& job) {
  if (job.refusals > 0) {
    for (size_t i = 0; i < job.refusals; ++i) writeRefusal();
  } else {
    openAddress(job.address);
  }
}

void LinkOpener::work() {
  // The shell may hand an address to an extension of its own, which needs COM
  // started on the calling thread (a single-threaded apartment, without the
  // old DDE). Without it the shell still opens what it can.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  drain();
  if (SUCCEEDED(com)) CoUninitialize();
}

void LinkOpener::drain() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
      if (job.refusals == 0) --waiting;
      busy = true;
    }
    // An exception must not end the program from this thread; the job is
    // given up.
    try {
      run(job);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      busy = false;
    }
    idle.notify_all();
  }
}
