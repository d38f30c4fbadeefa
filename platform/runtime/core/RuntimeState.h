// The runtime's process-wide state. Owned by the entry points in Runtime.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/Engine.h"
#include "core/IoThread.h"
#include "core/RuntimeCore.h"
#include "core/SchemeRouting.h"

namespace quorel::runtime {

// Built on first use and kept until the process's exit handlers run. What the IO threads
// touch is declared before `io`, and the destructor ends them first, so none of it goes while
// they run. (Other state they reach, such as the scheme factories' own tables, may be built
// later and so go earlier; ProcessExitCode ends the IO threads before any exit handler runs.)
struct RuntimeState {
  RuntimeState() = default;
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;
  ~RuntimeState() { io.Stop(); }

  // Set by CefInitialize, cleared by CefShutdown; read on the UI thread.
  CefRefPtr<CefApp> app;
  std::unique_ptr<Engine> engine;
  std::vector<CefRefPtr<BrowserImpl>> browsers;
  int nextBrowserId = 1;
  // Any thread, each under its own lock.
  SchemeFactories schemes;
  ReplyOrder replies;
  IoThreadPool io;
  // Written on the main thread before other threads start; read anywhere.
  std::atomic<bool> started{false};
  std::thread::id uiThread;
  // Main thread. Set by every CefInitialize (even one that fails) and kept
  // after CefShutdown, so the process's exit code can tell a start that never
  // showed a window from a game the player closed.
  bool mainProcessStarted = false;
  bool windowShown = false;
};

RuntimeState& State();
CefRefPtr<CefRenderProcessHandler> RenderHandler();
// Tells the engine about every registered scheme (after it started).
void AnnounceSchemes(Engine& engine);
// UI thread. A browser with its view, announced to the render side and the
// client; null when the engine could not make the window.
CefRefPtr<BrowserImpl> CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                     bool isPopup);

}  // namespace quorel::runtime
