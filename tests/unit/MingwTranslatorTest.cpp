// The structured-exception translator of the Windows build (platform/mingw): it takes only
// exceptions that no handler takes, those of its own thread, and ends the process with -1;
// every other thread's go to the filter registered before it, and a crash that filter ends
// ends with -1 too. Each case runs in a death-test child, which reports through standard
// error with WriteFile (the hooks run inside the fault's dispatch).
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <eh.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

#include "support/HexLine.h"

namespace {

void Say(const char* text) {
  DWORD length = 0;
  while (text[length] != '\0') ++length;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

void SayHex(const char* label, std::uintptr_t value) {
  char text[kHexLineCapacity];
  HexLine(text, label, value);
  Say(text);
}

LONG WINAPI ReportingFilter(EXCEPTION_POINTERS* pointers) {
  SayHex("filter", pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void ReportingTranslator(unsigned int code, EXCEPTION_POINTERS* pointers) {
  SayHex("translator", code);
  if (pointers->ExceptionRecord->ExceptionCode != code) Say("mismatch\n");
}

// The address goes through a volatile so the compiler cannot see the fault.
void WriteTo(std::uintptr_t address) {
  volatile std::uintptr_t target = address;
  *reinterpret_cast<volatile int*>(target) = 1;
}

void RegisterHooks() {
  SetUnhandledExceptionFilter(ReportingFilter);
  _set_se_translator(ReportingTranslator);
}

// A fault that the system library making it handles itself reaches neither hook; the
// next fault, which nothing handles, reaches the translator.
TEST(MingwTranslatorDeathTest, AFaultAHandlerTakesIsNoCrash) {
  EXPECT_EXIT(
      {
        RegisterHooks();
        if (IsBadReadPtr(reinterpret_cast<const void*>(0x10), 4)) Say("handled\n");
        WriteTo(0x10);
      },
      testing::ExitedWithCode(-1), "^handled\ntranslator c0000005\n$");
}

// Every exception code the program does not catch, not only error-severity ones.
TEST(MingwTranslatorDeathTest, AnyStructuredExceptionNoHandlerTakesReachesTheTranslator) {
  EXPECT_EXIT(
      {
        RegisterHooks();
        RaiseException(0x80000003, 0, 0, nullptr);  // a breakpoint's code, warning severity
      },
      testing::ExitedWithCode(-1), "^translator 80000003\n$");
}

TEST(MingwTranslatorDeathTest, CxxExceptionsUnwindToTheirCatch) {
  EXPECT_EXIT(
      {
        RegisterHooks();
        try {
          throw std::runtime_error("thrown");
        } catch (const std::exception&) {
          Say("caught\n");
        }
        WriteTo(0x10);
      },
      testing::ExitedWithCode(-1), "^caught\ntranslator c0000005\n$");
}

// Another thread's fault goes to the filter registered before the translator, and the end
// the filter asks for is exit code -1, not the exception's code.
TEST(MingwTranslatorDeathTest, AFaultOnAnotherThreadGoesToTheFilterAndEndsWithMinusOne) {
  EXPECT_EXIT(
      {
        RegisterHooks();
        std::thread([] { WriteTo(0x10); }).join();
        Say("survived\n");
      },
      testing::ExitedWithCode(-1), "^filter c0000005\n$");
}

}  // namespace
