// A minimal debugger for the crash-hook tests: runs a program under the debug
// API and reports on standard output what reached it.
//
//   TestDebugger PROGRAM [ARGUMENTS...]
//
// Starts PROGRAM with DEBUG_ONLY_THIS_PROCESS and handles its debug events as a
// debugger that does not stop would: the loader's breakpoint is continued,
// every other first-chance exception is passed back to the program
// (DBG_EXCEPTION_NOT_HANDLED), so the program's own handlers see it. An
// exception that comes back as a second chance was taken by no handler; the
// debugger then ends the program with exit code 3. Lines written:
//   debugger: first chance 0xCODE on the main thread|on another thread
//   debugger: second chance 0xCODE on the main thread|on another thread
//   debugger: output TEXT          (OutputDebugString, one line each)
//   debugger: exit N
// Its own exit code is the program's.
//
// With QUOREL_TEST_DEBUGGER=off the program runs without the debugger, so a
// case can compare the two runs with the same launcher.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr UINT kEndedByDebugger = 3;

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A Unix path given from the Linux side names the same file on drive Z:.
std::wstring WindowsPath(std::wstring path) {
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    path = L"Z:" + path;
  }
  return path;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void Line(const std::string& text) {
  std::printf("debugger: %s\n", text.c_str());
  std::fflush(stdout);
}

std::string Hex(DWORD code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(code));
  return buffer;
}

// The text of an OUTPUT_DEBUG_STRING_EVENT, read from the program's memory.
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::vector<char> bytes(static_cast<size_t>(info.nDebugStringLength) * unit);
  SIZE_T read = 0;
  if (bytes.empty() ||
      !ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read)) {
    return "(unreadable)";
  }
  std::string text;
  if (info.fUnicode) {
    std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), read / unit);
    text = Utf8(wide);
  } else {
    text.assign(bytes.data(), read);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

int RunPlain(PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

int RunDebugged(PROCESS_INFORMATION& process) {
  const DWORD mainThread = process.dwThreadId;
  bool loaderBreakpointSeen = false;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) {
      Line("WaitForDebugEvent failed " + std::to_string(GetLastError()));
      return 1;
    }
    DWORD status = DBG_CONTINUE;
    const char* where = event.dwThreadId == mainThread ? "on the main thread" : "on another thread";
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        Line("output " + DebugString(process.hProcess, event.u.DebugString));
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
        if (event.u.Exception.dwFirstChance == 0) {
          Line("second chance " + Hex(code) + " " + where);
          TerminateProcess(process.hProcess, kEndedByDebugger);
          status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (code == static_cast<DWORD>(EXCEPTION_BREAKPOINT) && !loaderBreakpointSeen) {
          loaderBreakpointSeen = true;  // the loader stops once for a debugger
        } else {
          Line("first chance " + Hex(code) + " " + where);
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT: {
        const DWORD code = event.u.ExitProcess.dwExitCode;
        Line("exit " + std::to_string(code));
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return static_cast<int>(code);
      }
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: TestDebugger PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::wstring program = WindowsPath(argv[1]);
  std::wstring commandLine = QuoteArgument(program);
  for (int i = 2; i < argc; ++i) commandLine += L" " + QuoteArgument(argv[i]);

  wchar_t mode[8] = {};
  const bool debug = GetEnvironmentVariableW(L"QUOREL_TEST_DEBUGGER", mode, 8) == 0 ||
                     std::wcscmp(mode, L"off") != 0;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      debug ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &startup, &process)) {
    Line("CreateProcessW failed " + std::to_string(GetLastError()));
    return 1;
  }
  const int code = debug ? RunDebugged(process) : RunPlain(process);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}
