// ShellExecuteW is bound on its first call, not when the program starts: the
// program imports nothing from the shell library (shell32.dll), and the first
// call loads it (LoadLibraryW) and looks the function up (GetProcAddress).
//
// Callers reach an imported function through its import slot, the pointer
// __imp_ShellExecuteW. This file provides that slot, first pointing at a
// binder that fills it with the real function and calls it; later calls go
// straight to the shell. (This is what a delay-loaded import does.)
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstring>

namespace {

using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

HINSTANCE WINAPI BindShellExecute(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

}  // namespace

// The import slot. The link opener's thread (the only caller); atomic all
// the same.
extern "C" {
std::atomic<ShellExecuteFunction> shellExecuteSlot __asm__("__imp_ShellExecuteW"){
    &BindShellExecute};
}

namespace {

HINSTANCE WINAPI BindShellExecute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                  LPCWSTR directory, INT show) {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  FARPROC found = shell ? GetProcAddress(shell, "ShellExecuteW") : nullptr;
  if (!found) {
    // As the shell answers when it cannot run anything: out of resources.
    return nullptr;
  }
  ShellExecuteFunction function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof function);
  shellExecuteSlot.store(function);
  return function(window, verb, file, parameters, directory, show);
}

}  // namespace
