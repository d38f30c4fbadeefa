// _set_se_translator for GCC on Windows.
//
// With Microsoft's compiler (and /EHa) a structured exception such as an
// access violation becomes a C++ exception at the nearest C++ frame: the
// thread's translator is called with the code and the EXCEPTION_POINTERS, and
// then the exception unwinds into the entry point's catch (...). GCC's
// unwinder only ever handles its own exceptions (code 0x20474343) and lets
// every other structured exception pass, so neither the translator nor the
// catch-all would see a fault, and it would reach the process-wide
// unhandled-exception filter with code 0 instead.
//
// The same outcome is made at the one place every exception that no handler
// takes passes: the process's unhandled-exception filter, which Windows calls
// from the bottom frame of the faulting thread once the search through its
// frames found no handler. Registering a translator puts this file's filter in
// that place, in front of the filter registered before it:
//   - an exception of the thread that registered the translator (the main
//     thread) goes to the translator, which writes the crash dump; then the
//     process ends with exit code -1 without unwinding further, since the
//     catch-all's only action would be to return -1 (a fault leaves the stack
//     in no state to run destructors through);
//   - C++ exceptions (GCC's 0x20474343, Microsoft's 0xE06D7363) never go to
//     the translator: one that no catch takes ends in std::terminate;
//   - every other exception goes on to the filter registered before, and when
//     that filter ends the process (EXCEPTION_EXECUTE_HANDLER) it ends with -1
//     too, the one exit code of a crash, not with the exception's code.
// A fault that an inner frame-based handler takes never gets here, so code
// that probes memory under its own handler (IsBadReadPtr, the system
// libraries' guarded reads) goes on as it would without the translator.
// A filter registered after the translator takes its place: register the
// process-wide filter first, as the entry point does.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <eh.h>

#include <atomic>

#include <quorel/stack_guarantee.h>

namespace {

constexpr DWORD kGccCxxException = 0x20474343;   // "GCC"
constexpr DWORD kMsvcCxxException = 0xE06D7363;  // "msc"
constexpr unsigned long kStackGuaranteeBytes = 64 * 1024;

std::atomic<_se_translator_function> translator{nullptr};
std::atomic<DWORD> ownerThread{0};
std::atomic<bool> translating{false};
// The filter in place when the translator's filter was registered.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> previousFilter{nullptr};
std::atomic<bool> filterRegistered{false};

bool IsCxxException(DWORD code) {
  return code == kGccCxxException || code == kMsvcCxxException;
}

[[noreturn]] void EndAsCrashed() {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  for (;;) Sleep(INFINITE);  // the process is ending; nothing runs on
}

// The faulting thread, once no frame-based handler took the exception.
LONG WINAPI TranslateUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const _se_translator_function function = translator.load();
  if (function != nullptr && GetCurrentThreadId() == ownerThread.load() && !IsCxxException(code)) {
    // A fault inside the translator itself ends the process at once.
    if (!translating.exchange(true)) function(static_cast<unsigned int>(code), pointers);
    EndAsCrashed();
  }
  const LPTOP_LEVEL_EXCEPTION_FILTER next = previousFilter.load();
  const LONG answer = next != nullptr ? next(pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (answer == EXCEPTION_EXECUTE_HANDLER) EndAsCrashed();
  return answer;
}

}  // namespace

extern "C" _se_translator_function __cdecl _set_se_translator(_se_translator_function function) {
  const DWORD self = GetCurrentThreadId();
  const DWORD previousOwner = ownerThread.exchange(function != nullptr ? self : 0);
  const _se_translator_function previous = translator.exchange(function);
  if (function != nullptr) {
    if (!filterRegistered.exchange(true)) {
      previousFilter.store(SetUnhandledExceptionFilter(TranslateUnhandledException));
    }
    // Room for the translator to write its dump after a stack overflow.
    quorel::mingw::KeepStackForFaults(kStackGuaranteeBytes);
  }
  return previousOwner == self ? previous : nullptr;
}
