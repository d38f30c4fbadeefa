// The code the process ends with. Main thread, once the main routine has
// returned: the runtime shut down, never started, or was left running by an
// exception (its IO threads are then ended here, before the exit handlers).
#pragma once

namespace quorel::runtime {

// A main process that never showed a window did not start: no display, a
// window the system refused, an engine that failed. A launcher must be able
// to tell that from a player closing the game, so such an end is not 0.
inline constexpr int kNoWindowExitCode = 1;

// The main routine's result, except that a main process (one that called
// CefInitialize) which returned 0 without ever showing a window ends with
// kNoWindowExitCode and one line on standard error saying so. A runtime
// sub-process's result and any non-zero result pass unchanged.
int ProcessExitCode(int mainResult);

}  // namespace quorel::runtime
