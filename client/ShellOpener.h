// The shell call that opens an address with the user's registered program.
#pragma once

// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// The function openUrl calls; ShellExecuteW unless a test replaced it.
// Any thread (openUrl runs on the link opener's thread).
ShellExecuteFunction CurrentShellExecute();
// Tests: replace the shell; null restores ShellExecuteW. Any thread.
void SetShellExecuteForTesting(ShellExecuteFunction function);
