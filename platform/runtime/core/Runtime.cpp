/*
 * Starts, runs and ends the runtime around one shared RuntimeState. CefInitialize picks an engine,
 * starts the IO threads and posts the context notice, which runs once CefRunMessageLoop turns the
 * loop. The thread that calls CefInitialize becomes the UI thread, and the loop and CefShutdown
 * must be called on it. CefShutdown takes everything down again so that another CefInitialize can
 * follow. ProcessExitCode comes last and settles the code the process ends with.
 */
#include <cstdio>
#include <cstdlib>

#include "core/EngineTable.h"
#include "core/RuntimeState.h"
#include "core/StartTrace.h"
#include "core/TestHooks.h"
#include "runtime/App.h"
#include "runtime/ProcessExit.h"
#include "runtime/Testing.h"
#include "runtime/Thread.h"

namespace quorel::runtime {

RuntimeState& State() {
  static RuntimeState state;
  return state;
}

CefRefPtr<CefRenderProcessHandler> RenderHandler() {
  return State().app ? State().app->GetRenderProcessHandler() : nullptr;
}

CefRefPtr<CefApp> CurrentApp() {
  return State().app;
}
Engine* CurrentEngine() {
  return State().engine.get();
}

std::vector<CefRefPtr<BrowserImpl>> OpenBrowsers() {
  // Returns a copy, so a caller can walk it while browsers open or close.
  return State().browsers;
}

void WrongThread(const char* expected, const char* file, int line) {
  std::fprintf(stderr, "runtime: %s:%d must run on the %s thread\n", file, line, expected);
  std::abort();
}

int ProcessExitCode(int mainResult) {
  auto& state = State();
  // A main routine that left without shutting the runtime down (an exception reached the
  // entry point) leaves the IO threads running. They end here, before the exit handlers
  // destroy what they may still be using.
  if (state.started.load()) state.io.Stop();
  // Only a main result of 0 is ever replaced: 0 after a start that showed no window becomes
  // kNoWindowExitCode, while 3 stays 3.
  if (mainResult != 0 || !state.mainProcessStarted || state.windowShown) return mainResult;
  std::fprintf(stderr, "runtime: no game window was ever shown; the program ends with code %d\n",
               kNoWindowExitCode);
  return kNoWindowExitCode;
}

}  // namespace quorel::runtime

bool quorel::runtime::testing::IoThreadsRunning() {
  return State().io.Running();
}

using quorel::runtime::State;

bool CefCurrentlyOn(CefThreadId thread) {
  auto& state = State();
  if (thread == TID_IO) return state.io.RunsOnCurrentThread();
  // No UI thread is recorded before the start, so a thread outside the IO pool passes for the one
  // asked for.
  if (!state.started.load()) return true;
  return std::this_thread::get_id() == state.uiThread;
}

int CefExecuteProcess(const CefMainArgs& /*args*/, CefRefPtr<CefApp> application,
                      void* /*windowsSandboxInfo*/) {
  quorel::runtime::TraceStart("process entry");
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  const CefString processType = commandLine->GetSwitchValue("type");
  // -1 tells the caller that this is the main process and must go on; 0 or more is a sub-process's
  // exit code.
  if (processType.empty()) return -1;
  // Every page runs inside this process, so a sub-process has nothing to do.
  if (application) application->OnBeforeCommandLineProcessing(processType, commandLine);
  return 0;
}

bool CefInitialize(const CefMainArgs& /*args*/, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* /*windowsSandboxInfo*/) {
  quorel::runtime::TraceStart("runtime initialize (Steam started)");
  auto& state = State();
  if (state.started.load()) return false;
  state.mainProcessStarted = true;
  state.windowShown = false;
  if (settings.size != sizeof(cef_settings_t)) {
    std::fprintf(stderr, "runtime: settings of an unknown size\n");
    return false;
  }
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  // The application may change the switches here, so this comes before they are checked and before
  // ChooseEngine reads them.
  if (application) application->OnBeforeCommandLineProcessing(CefString(), commandLine);
  quorel::runtime::RefuseAbsentTestHookSwitches(*commandLine);
  // The engine stays local until it has started, so a failure leaves the shared state without one
  // and CefInitialize can be called again.
  std::unique_ptr<quorel::runtime::Engine> engine =
      quorel::runtime::ChooseEngine(quorel::runtime::BuiltEngines(), *commandLine);
  if (!engine || !engine->Initialize(commandLine)) {
    std::fprintf(stderr, "runtime: the %s engine could not start\n",
                 engine ? engine->Name() : "browser");
    return false;
  }
  // Must be set before `started`: from then on CefCurrentlyOn compares against this id.
  state.uiThread = std::this_thread::get_id();
  state.app = application;
  state.engine = std::move(engine);
  quorel::runtime::TraceStart("engine ready");
  state.io.Start();
  state.started = true;
  // Factories registered before this point had no engine to be announced to.
  quorel::runtime::AnnounceSchemes(*state.engine);

  if (CefRefPtr<CefRenderProcessHandler> render = quorel::runtime::RenderHandler()) {
    render->OnRenderThreadCreated(CefListValue::Create());
    render->OnWebKitInitialized();
  }
  // The context is ready once the loop runs: the application hears of it from there.
  state.engine->Post([] {
    // Looks the state up when the task runs, as the application or the engine may be gone by then.
    auto& current = State();
    if (!current.app) return;
    quorel::runtime::TraceStart("context initialized");
    if (CefRefPtr<CefBrowserProcessHandler> browserSide = current.app->GetBrowserProcessHandler()) {
      browserSide->OnContextInitialized();
    }
    quorel::runtime::TraceStart("window opened");
    if (current.engine) current.engine->ContextInitialized();
  });
  return true;
}

void CefRunMessageLoop() {
  auto& state = State();
  if (!state.engine) return;
  CEF_REQUIRE_UI_THREAD();
  quorel::runtime::TraceStart("message loop");
  state.engine->Run();
}

void CefQuitMessageLoop() {
  auto& state = State();
  if (!state.engine) return;
  CEF_REQUIRE_UI_THREAD();
  state.engine->Quit();
}

void CefShutdown() {
  auto& state = State();
  if (!state.started.load()) return;
  CEF_REQUIRE_UI_THREAD();
  // Browsers left open by the client are closed without asking it.
  for (const auto& browser : std::vector(state.browsers)) browser->FinishClose();
  // The IO threads read the engine pointer when they hand over a reply, so they must end before it
  // is reset.
  state.io.Stop();
  state.engine->Shutdown();
  state.engine.reset();
  CefClearSchemeHandlerFactories();
  state.browsers.clear();
  // A new runtime context numbers its browsers afresh.
  state.nextBrowserId = 1;
  state.app = nullptr;
  // Cleared after the teardown, so thread checks made during it still hold, and before `uiThread`,
  // so none compares against an empty id.
  state.started = false;
  state.uiThread = {};
}
