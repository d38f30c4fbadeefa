// The shell's ShellExecuteW, provided by quorel_win32 on other systems.
#ifndef QUOREL_WIN32_SHELLAPI_H_
#define QUOREL_WIN32_SHELLAPI_H_

#include <windows.h>

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#ifdef __cplusplus
extern "C" {
#endif

// Opens lpFile with the desktop's handler for it by running `xdg-open <file>`
// (looked up on PATH at each call, the address passed as one argument, no
// shell). Only the verb "open" (or null) is known; the window, parameters,
// directory and show command are not used. Like the Windows shell it returns
// once the opener has started: an opener that fails to start or exits within
// a short time decides the answer; one still running then (xdg-open running
// a browser in the foreground) counts as started and is left running, and
// no child of this process remains to be reaped.
// Answers a value above 32 on success, otherwise:
//   SE_ERR_FNF (2)          null or empty file, or xdg-open not found
//   SE_ERR_ACCESSDENIED (5) xdg-open found but not executable
//   ERROR_BAD_FORMAT (11)   xdg-open is not a program the system can run
//   SE_ERR_NOASSOC (31)     another verb, or xdg-open failed early (non-zero
//                           exit or killed) or could not be started for
//                           another reason
//   0                       out of memory
// Any thread; the caller waits at most for that short time.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);

#ifdef __cplusplus
}
#endif

#endif
