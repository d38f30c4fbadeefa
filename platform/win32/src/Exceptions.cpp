#include <eh.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <windows.h>

#include <quorel/win32_exceptions.h>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace quorel::win32 {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> unhandled_filter{nullptr};
std::atomic<_se_translator_function> translator{nullptr};
std::atomic<pid_t> translator_thread{0};
std::atomic<int> translated_exit_code{-1};
std::atomic<TranslatedExceptionExitHook> translated_exit_hook{nullptr};

// Written once, before the handlers are installed; read by the handler.
struct sigaction previous_actions[kSignalCount];
std::once_flag install_once;

static_assert(std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

pid_t CurrentThread() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

DWORD ExceptionCode(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

void* FaultingInstruction(const siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  (void)info;
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  (void)info;
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return info->si_addr;
#endif
}

// Windows tells reads (0) from writes (1) for access violations; the page
// fault's error code has that bit on x86-64.
ULONG_PTR AccessKind(void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#else
  (void)context;
  return 0;
#endif
}

void PassOn(int signal, const siginfo_t* info) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) sigaction(signal, &previous_actions[i], nullptr);
  }
  // A fault repeats when the handler returns; a sent signal has to be sent
  // again. It stays blocked until the handler returns.
  if (info->si_code <= 0 || signal == SIGABRT) raise(signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = ExceptionCode(signal);
  record.ExceptionFlags = signal == SIGABRT ? EXCEPTION_NONCONTINUABLE : 0;
  record.ExceptionAddress = FaultingInstruction(info, context);
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = AccessKind(context);
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, static_cast<PCONTEXT>(context)};

  const _se_translator_function translate = translator.load();
  if (translate != nullptr && translator_thread.load() == CurrentThread()) {
    translate(record.ExceptionCode, &pointers);
    TranslatedExceptionExit();
  }
  const LPTOP_LEVEL_EXCEPTION_FILTER filter = unhandled_filter.load();
  const LONG answer = filter != nullptr ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (answer == EXCEPTION_EXECUTE_HANDLER) _exit(255);
  if (answer != EXCEPTION_CONTINUE_EXECUTION) PassOn(signal, info);
  errno = saved_errno;
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &action, &previous_actions[i]);
  }
}

// The handler needs its own stack to run after the thread's stack overflowed.
// An alternate stack belongs to one thread, so each registering thread gets
// one (kept for the thread's life).
void EnsureAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kAltStackSize);
}

void PrepareHooks() {
  EnsureAltStack();
  std::call_once(install_once, InstallHandlers);
}

}  // namespace

void SetTranslatedExceptionExitCode(int exit_code) {
  translated_exit_code.store(exit_code);
}

void SetTranslatedExceptionExitHook(TranslatedExceptionExitHook hook) {
  translated_exit_hook.store(hook);
}

void TranslatedExceptionExit() {
  const int code = translated_exit_code.load();
  const TranslatedExceptionExitHook hook = translated_exit_hook.load();
  if (hook != nullptr) hook(code);
  _exit(code);
}

}  // namespace quorel::win32

extern "C" {

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  if (lpTopLevelExceptionFilter != nullptr) quorel::win32::PrepareHooks();
  return quorel::win32::unhandled_filter.exchange(lpTopLevelExceptionFilter);
}

_se_translator_function _set_se_translator(_se_translator_function translator) {
  namespace w = quorel::win32;
  if (translator != nullptr) w::PrepareHooks();
  const pid_t self = w::CurrentThread();
  const bool owner = w::translator_thread.load() == self;
  // Clearing is for the owner only; another thread had no translator.
  if (translator == nullptr && !owner) return nullptr;
  // Cleared first so the handler never pairs the new function with the old
  // thread.
  const _se_translator_function previous = w::translator.exchange(nullptr);
  w::translator_thread.store(translator != nullptr ? self : 0);
  w::translator.store(translator);
  return owner ? previous : nullptr;
}

}  // extern "C"
