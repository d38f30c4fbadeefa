/*
 * Provokes signals and memory faults in child processes and checks which hook hears of them, with
 * which exception code, and how the process then ends. A case registers an unhandled-exception
 * filter, a translator or both, then faults; the hook writes short lines to standard error, and
 * the parent matches that text and the exit status. The translator belongs to one thread and goes
 * before the filter, which serves threads without one. As the hooks are process state, they are
 * registered inside the child, where they cannot reach the next case.
 */
#include <eh.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <quorel/win32_exceptions.h>
#include <cstdlib>
#include <thread>

#include "support/HexLine.h"

// Each case crashes a death-test child; the hooks report on standard error
// with write(), as they run inside a signal handler.

namespace {

// A failed write ends the child with 99, a status no case expects, so lost output cannot pass as
// success.
void Say(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  if (write(STDERR_FILENO, text, length) < 0) _exit(99);
}

void SayHex(const char* label, uintptr_t value) {
  char text[kHexLineCapacity];
  HexLine(text, label, value);
  Say(text);
}

// This answer accepts the exception, and the process then ends with the status 255 that the cases
// expect.
LONG WINAPI ReportingFilter(EXCEPTION_POINTERS* pointers) {
  SayHex("filter", pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

LONG WINAPI AddressFilter(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  SayHex("filter", record->ExceptionCode);
  SayHex("params", record->NumberParameters);
  // For an access violation the first information word tells a write (1) from a read (0), and the
  // second is the address that was touched.
  SayHex("write", record->ExceptionInformation[0]);
  SayHex("address", record->ExceptionInformation[1]);
  if (record->ExceptionAddress != nullptr && pointers->ContextRecord != nullptr) Say("context\n");
  return EXCEPTION_EXECUTE_HANDLER;
}

// This answer passes the fault on, so what follows is up to the signal action that was there
// before.
LONG WINAPI DecliningFilter(EXCEPTION_POINTERS*) {
  Say("declined\n");
  return EXCEPTION_CONTINUE_SEARCH;
}

void ReportingTranslator(unsigned int code, EXCEPTION_POINTERS* pointers) {
  SayHex("translator", code);
  // The code argument and the record must agree; the extra line would break the anchored patterns
  // of the cases.
  if (pointers->ExceptionRecord->ExceptionCode != code) Say("mismatch\n");
}

// The cast widens the signed code, so -1 prints as ffffffffffffffff. Leaving with 7 shows that the
// hook ended the process and not the configured code.
void ExitHook(int code) {
  SayHex("hook", static_cast<uintptr_t>(code));
  _exit(7);
}

// The address goes through a volatile so the compiler cannot see the fault.
void WriteTo(uintptr_t address) {
  volatile uintptr_t target = address;
  *reinterpret_cast<volatile int*>(target) = 1;
}

// Called with 1, the depth only grows, so the stack runs out long before the base case could
// matter. The volatile frame is read after the inner call, which keeps each frame in use and the
// recursion from becoming a loop.
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + frame[0];
}

TEST(Win32CrashHooksDeathTest, FilterGetsEachSignalAsItsExceptionCode) {
  struct Case {
    int signal;
    const char* expected;
  };
  const Case cases[] = {{SIGSEGV, "^filter c0000005\n$"},
                        {SIGBUS, "^filter c0000005\n$"},
                        {SIGILL, "^filter c000001d\n$"},
                        {SIGFPE, "^filter c0000094\n$"},
                        {SIGABRT, "^filter 40000015\n$"}};
  // SIGABRT comes from a real abort, the others from raise. If raise came back, "survived" would
  // follow the filter's line and the pattern, anchored at both ends, would fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EXIT(
        {
          SetUnhandledExceptionFilter(ReportingFilter);
          if (c.signal == SIGABRT) std::abort();
          raise(c.signal);
          Say("survived\n");
        },
        testing::ExitedWithCode(255), c.expected);
  }
}

TEST(Win32CrashHooksDeathTest, AccessViolationCarriesTheFaultAddress) {
  // The pattern takes 0 or 1 for the kind of access but insists on the address, 0x10, printed as
  // hexadecimal 10.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(AddressFilter);
        WriteTo(0x10);
      },
      testing::ExitedWithCode(255),
      "^filter c0000005\nparams 2\nwrite [01]\naddress 10\ncontext\n$");
}

TEST(Win32CrashHooksDeathTest, StackOverflowReachesTheFilter) {
  // The thread's stack is used up at this point, so the report can only appear if the handler runs
  // on another one.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportingFilter);
        Recurse(1);
      },
      testing::ExitedWithCode(255), "^filter c0000005\n$");
}

// The action in place before the hooks (here the default, whatever a
// sanitizer installed) takes a fault the filter declines.
TEST(Win32CrashHooksDeathTest, DeclinedFaultKeepsItsPreviousAction) {
  // The default action is set first because registering the filter remembers what it finds; set
  // afterwards, it would replace the hook and "declined" would never be printed.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        SetUnhandledExceptionFilter(DecliningFilter);
        WriteTo(0x10);
      },
      testing::KilledBySignal(SIGSEGV), "^declined\n$");
}

TEST(Win32CrashHooksDeathTest, TranslatorTakesFaultsOfItsThreadInsteadOfTheFilter) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportingFilter);
        _set_se_translator(ReportingTranslator);
        WriteTo(0x10);
      },
      testing::ExitedWithCode(255), "^translator c0000005\n$");
}

TEST(Win32CrashHooksDeathTest, FaultOnAnotherThreadGoesToTheFilter) {
  // The translator is registered on the main thread alone, so the new thread has none and its
  // fault falls to the filter.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportingFilter);
        _set_se_translator(ReportingTranslator);
        std::thread([] { WriteTo(0x10); }).join();
      },
      testing::ExitedWithCode(255), "^filter c0000005\n$");
}

TEST(Win32CrashHooksDeathTest, TranslatedExitIsConfigurable) {
  EXPECT_EXIT(
      {
        quorel::win32::SetTranslatedExceptionExitCode(3);
        _set_se_translator(ReportingTranslator);
        raise(SIGILL);
      },
      testing::ExitedWithCode(3), "^translator c000001d\n$");
  // This child starts without the 3 set above. The hook receives the configured -1 and leaves with
  // 7 before that code can become the exit status.
  EXPECT_EXIT(
      {
        quorel::win32::SetTranslatedExceptionExitCode(-1);
        quorel::win32::SetTranslatedExceptionExitHook(ExitHook);
        _set_se_translator(ReportingTranslator);
        raise(SIGSEGV);
      },
      testing::ExitedWithCode(7), "^translator c0000005\nhook ffffffffffffffff\n$");
}

// These two do nothing; they only give the registration test a second address to tell from the
// first.
void OtherTranslator(unsigned int, EXCEPTION_POINTERS*) {}
LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
  return EXCEPTION_CONTINUE_SEARCH;
}

// Registration answers the previous hook; the translator's is per thread.
// Run in a child so the test process keeps its own signal actions.
TEST(Win32CrashHooksDeathTest, RegistrationAnswersThePreviousHook) {
  // Each answer must be the hook registered just before, and null at the start. The variable for
  // the other thread begins as non-null, so it passes only if that thread really answered null.
  // Clearing the translator there must leave this thread's in place, which the last check shows.
  // The verdict travels as the exit status.
  EXPECT_EXIT(
      {
        bool ok = SetUnhandledExceptionFilter(ReportingFilter) == nullptr;
        ok = ok && SetUnhandledExceptionFilter(OtherFilter) == ReportingFilter;
        ok = ok && SetUnhandledExceptionFilter(nullptr) == OtherFilter;
        ok = ok && _set_se_translator(ReportingTranslator) == nullptr;
        ok = ok && _set_se_translator(OtherTranslator) == ReportingTranslator;
        _se_translator_function seen_elsewhere = ReportingTranslator;
        std::thread([&] { seen_elsewhere = _set_se_translator(nullptr); }).join();
        ok = ok && seen_elsewhere == nullptr;
        ok = ok && _set_se_translator(nullptr) == OtherTranslator;
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
