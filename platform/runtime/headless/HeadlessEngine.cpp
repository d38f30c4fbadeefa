/*
 * Runs the UI thread's task queue for the headless engine. Post adds tasks under mutex_, while Run
 * and RunUntilIdle take them one at a time on the UI thread and wait on wake_ when there is
 * nothing to do. An optional script moves on only when the queue is empty and no request is out.
 * Current finds the engine once Initialize has succeeded, until Shutdown or the destructor.
 */
#include "headless/HeadlessEngine.h"

#include <cstdio>

#include "core/EngineTable.h"
#include "headless/HeadlessScript.h"
#include "headless/TestHooks.h"
#include "runtime/Thread.h"

namespace quorel::runtime {
EngineEntry HeadlessEngineEntry() {
  return {"headless", false, [] { return true; },
          []() -> std::unique_ptr<Engine> { return std::make_unique<headless::HeadlessEngine>(); }};
}
}  // namespace quorel::runtime

namespace quorel::runtime::headless {
namespace {
HeadlessEngine* current = nullptr;
}  // namespace

HeadlessEngine::HeadlessEngine() = default;

HeadlessEngine::~HeadlessEngine() {
  if (current == this) current = nullptr;
}

HeadlessEngine* HeadlessEngine::Current() {
  return current;
}

bool HeadlessEngine::Initialize(CefRefPtr<CefCommandLine> commandLine) {
  scriptPath_ = commandLine->GetSwitchValue("headless-script").ToString();
  refuseWindows_ = RefuseWindows(*commandLine);
  if (!scriptPath_.empty()) {
    script_ = HeadlessScript::Load(scriptPath_);
    if (!script_) {
      std::fprintf(stderr, "runtime: cannot read the headless script %s\n", scriptPath_.c_str());
      return false;
    }
  }
  // Set last, so a script that cannot be read leaves Current unchanged.
  current = this;
  return true;
}

void HeadlessEngine::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  WakeUiThread();
}

bool HeadlessEngine::RunOne() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Runs with mutex_ released: a task may call Post, which would deadlock on the held lock.
  task();
  return true;
}

bool HeadlessEngine::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.empty() && requestsOut_ == 0;
}

void HeadlessEngine::RunUntilIdle() {
  CEF_REQUIRE_UI_THREAD();
  for (;;) {
    if (RunOne()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    // Repeats Idle's test inline, because Idle takes mutex_ itself and the lock must be held from
    // this test into the wait.
    if (tasks_.empty() && requestsOut_ == 0) return;
    // A resource request is out on the IO thread; its answer comes as a task.
    WaitForWork(lock, wake_, [this] { return !tasks_.empty() || requestsOut_ == 0; });
  }
}

void HeadlessEngine::Run() {
  CEF_REQUIRE_UI_THREAD();
  // A Quit made before this call does not end the loop; quitRequested_ is left as it was.
  quit_ = false;
  while (!quit_) {
    if (RunOne()) continue;
    if (script_ && script_->HasMore() && Idle()) {
      // The page has settled: the script takes its next step.
      script_->Step();
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForWork(lock, wake_, [this] {
      // Mirrors the loop's own conditions, so waking up means there is a task, a script step or a
      // quit to act on.
      return quit_ || !tasks_.empty() || (script_ && script_->HasMore() && requestsOut_ == 0);
    });
  }
  if (script_) script_->Flush();
}

void HeadlessEngine::Quit() {
  CEF_REQUIRE_UI_THREAD();
  quitRequested_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the lock so that a waiter cannot test quit_, miss the change and then sleep
    // through the notification.
    quit_ = true;
  }
  wake_.notify_all();
  WakeUiThread();
}

void HeadlessEngine::Shutdown() {
  // Destroyed on return, after the lock is released: a dropped task's captures may run destructors
  // that call Post.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(tasks_);
  }
  script_.reset();
  if (current == this) current = nullptr;
}

std::unique_ptr<BrowserView> HeadlessEngine::CreateView(BrowserImpl& browser,
                                                        const CefWindowInfo& windowInfo) {
  CEF_REQUIRE_UI_THREAD();
  if (refuseWindows_) return nullptr;
  std::unique_ptr<HeadlessWindow> window = MakeHeadlessWindow(browser, windowInfo);
  if (!window) return nullptr;
  return std::make_unique<HeadlessView>(browser, std::move(window));
}

void HeadlessEngine::ContextInitialized() {
  if (script_) script_->Start();
}

}  // namespace quorel::runtime::headless
