// The program's entry point: the crash hooks around the main routine.
// <windows.h> must come first: the other Windows headers build on it; some
// C++ runtimes' <eh.h> needs std::type_info declared before it.
#include <windows.h>

#include <typeinfo>

#include <eh.h>

#include "host/CrashHooks.h"
#include "host/HostMain.h"
#include "runtime/ProcessExit.h"
#include "steam/steam_crash_reports.h"

#ifndef _WIN32
#include <clocale>
#endif

namespace {

int GuardedHostMain(HINSTANCE instance) {
  // Under a debugger every fault must reach the debugger as it happens.
  if (IsDebuggerPresent()) return HostMain(instance);
  SetUnhandledExceptionFilter(WriteDumpOnUnhandledException);
  _set_se_translator(TranslateStructuredException);
  try {
    return HostMain(instance);
  } catch (...) {
    return -1;
  }
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  quorel::steam::PrepareCrashReports();
  return quorel::runtime::ProcessExitCode(GuardedHostMain(instance));
}
#else
int main() {
  quorel::steam::PrepareCrashReports();
  // The ANSI code page of the conversions is the user's locale.
  std::setlocale(LC_ALL, "");
  return quorel::runtime::ProcessExitCode(GuardedHostMain(GetModuleHandleW(nullptr)));
}
#endif
