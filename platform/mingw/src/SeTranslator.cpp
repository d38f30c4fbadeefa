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
// The same outcome is made here with a vectored exception handler: it runs on
// the faulting thread before any frame-based handler, so it must pick the
// exceptions a translator would have ended the program for, and nothing else:
//   - only exceptions of the thread that registered the translator (the main
//     thread); other threads' faults go on to the unhandled-exception filter;
//   - only error-severity codes (the top two bits set, like 0xC0000005): the
//     informational and warning codes Windows raises for normal work are left
//     alone, among them the ones OutputDebugString raises to reach a debugger
//     (DBG_PRINTEXCEPTION_C 0x40010006, DBG_PRINTEXCEPTION_WIDE_C 0x4001000A),
//     thread naming (0x406D1388), guard pages, breakpoints and single steps;
//   - never C++ exceptions (GCC's 0x20474343, Microsoft's 0xE06D7363): those
//     unwind to their own catch blocks as usual.
// It then calls the translator, which writes the crash dump, and ends the
// process with exit code -1 without unwinding further, since the catch-all's
// only action would be to return -1 (a fault leaves the stack in no state to
// run destructors through).
//
// Because the handler runs first, a fatal fault that some inner frame-based
// handler of the main thread would have handled ends the program too. The
// program's own code has no such handlers, and the engines call nothing on the
// main thread that relies on one.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <eh.h>

#include <atomic>

namespace {

constexpr DWORD kGccCxxException = 0x20474343;   // "GCC"
constexpr DWORD kMsvcCxxException = 0xE06D7363;  // "msc"
constexpr ULONG kStackGuaranteeBytes = 64 * 1024;

std::atomic<_se_translator_function> translator{nullptr};
std::atomic<DWORD> ownerThread{0};
std::atomic<bool> translating{false};
PVOID handler = nullptr;

bool IsFatal(DWORD code) {
  if (code == kGccCxxException || code == kMsvcCxxException) return false;
  return (code >> 30) == 3;  // STATUS_SEVERITY_ERROR
}

LONG CALLBACK TranslateFatalException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (GetCurrentThreadId() != ownerThread.load() || !IsFatal(code)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const _se_translator_function function = translator.load();
  if (function == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  // A fault inside the translator itself ends the process at once.
  if (!translating.exchange(true)) function(static_cast<unsigned int>(code), pointers);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  return EXCEPTION_CONTINUE_SEARCH;  // not reached
}

}  // namespace

extern "C" _se_translator_function __cdecl _set_se_translator(_se_translator_function function) {
  const DWORD self = GetCurrentThreadId();
  const DWORD previousOwner = ownerThread.exchange(function != nullptr ? self : 0);
  const _se_translator_function previous = translator.exchange(function);
  if (function != nullptr) {
    if (handler == nullptr) handler = AddVectoredExceptionHandler(1, TranslateFatalException);
    // Room for the translator to write its dump after a stack overflow.
    ULONG guarantee = kStackGuaranteeBytes;
    SetThreadStackGuarantee(&guarantee);
  }
  return previousOwner == self ? previous : nullptr;
}
