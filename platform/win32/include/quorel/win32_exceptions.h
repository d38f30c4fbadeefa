// How the crash hooks of <windows.h> and <eh.h> behave over POSIX signals.
//
// SIGSEGV and SIGBUS arrive as EXCEPTION_ACCESS_VIOLATION, SIGILL as
// EXCEPTION_ILLEGAL_INSTRUCTION, SIGFPE as EXCEPTION_INT_DIVIDE_BY_ZERO and
// SIGABRT as STATUS_FATAL_APP_EXIT. The handler runs on the faulting thread's
// alternate signal stack when it has one, so that a stack overflow is caught
// too: a thread that registers a hook gets one here, every other thread needs
// its own (the browser runtime gives one to each thread it starts); a stack
// overflow on a thread without one ends the process by the signal.
// ContextRecord points at the signal's ucontext_t.
//
// On Windows a translator returns into the unwinding of the fault, which the
// entry point's catch-all ends with exit code -1. A signal handler cannot start
// a C++ unwind, so when the translator returns the stand-in calls
// TranslatedExceptionExit() instead of the catch-all; the filter is not called
// then, as on Windows. A fault no translator takes goes to the filter: when it
// answers EXCEPTION_EXECUTE_HANDLER the process ends with _exit(255) (-1 as an
// exit status), EXCEPTION_CONTINUE_EXECUTION resumes the faulting code, and
// anything else (or no filter) lets the signal take its previous action.
//
// The hooks run inside a signal handler: whatever they do must be
// async-signal-safe.
#pragma once

namespace quorel::win32 {

using TranslatedExceptionExitHook = void (*)(int exit_code);

// Any thread, before the fault. The exit code of the default end after a
// translator (default -1, seen as status 255).
void SetTranslatedExceptionExitCode(int exit_code);

// Any thread, before the fault. Replaces the default end (_exit with the exit
// code) by `hook`, which gets the exit code; null restores the default. The
// process still ends with _exit if the hook returns.
void SetTranslatedExceptionExitHook(TranslatedExceptionExitHook hook);

// Signal handler (async-signal-safe). Ends the process as the catch-all would.
[[noreturn]] void TranslatedExceptionExit();

}  // namespace quorel::win32
