// The part of the Windows API this program uses, provided on other systems by
// the quorel_win32 library so that system code includes and calls it exactly
// as it would on Windows. Types keep Windows' sizes (LONG and DWORD are 32-bit,
// pointer-sized types follow the pointer), except that wchar_t, and so WCHAR,
// is 32-bit here and wide text is UTF-32.
//
// Threads: every function may be called from any thread unless its comment
// names one. GetLastError/SetLastError keep one value per thread.
#ifndef QUOREL_WIN32_WINDOWS_H_
#define QUOREL_WIN32_WINDOWS_H_

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef int LONG;
typedef unsigned int ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef wchar_t WCHAR;
typedef char CHAR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCCH;
typedef const WCHAR* LPCWCH;

typedef void* HANDLE;
typedef HANDLE HGLOBAL;
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HRSRC__;
typedef struct HRSRC__* HRSRC;
struct HICON__;
typedef struct HICON__* HICON;
// A window of one of the runtime's engines; quorel/win32_window.h defines it.
struct HWND__;
typedef struct HWND__* HWND;
// A display; the stand-in's names the window it was asked for (MonitorFromWindow).
struct HMONITOR__;
typedef struct HMONITOR__* HMONITOR;

#define WINAPI
#define CALLBACK
#define APIENTRY

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

#define GCL_HICON (-14)
#define GCLP_HICON (-14)
#define SW_SHOWNORMAL 1

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define CW_USEDEFAULT ((int)0x80000000)

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)

#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_RESTORE 9

#define HWND_TOP ((HWND)0)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_NOOWNERZORDER 0x0200

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F11 0x7A
#define VK_F12 0x7B

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define STATUS_FATAL_APP_EXIT 0x40000015u

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;

typedef struct tagWINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
} WINDOWPLACEMENT;

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// Processor state at the fault. Here ContextRecord points at the signal
// handler's ucontext_t, so the type stays incomplete.
struct _CONTEXT;
typedef struct _CONTEXT CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(struct _EXCEPTION_POINTERS* ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// A null name is the executable itself; no other module is known (null,
// ERROR_MOD_NOT_FOUND).
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);

// Resources are the ones the build linked into the executable. Names and types
// are numeric (MAKEINTRESOURCEW) or "#<number>" strings; other strings find
// nothing. A null module means the executable. Missing resources and null
// arguments answer null or 0.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);

// Loads icon group lpIconName (RT_GROUP_ICON) with its RT_ICON images. The
// handle's value fits in 32 bits, so it can go through SetClassLongW; loading
// the same group again answers the same handle. Null when missing or malformed.
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);

// UI thread (it calls into the engine's window). Only GCL_HICON is known: it
// hands the icon to the window and answers the value set before (0 the first
// time). A null window, one that is gone (ERROR_INVALID_WINDOW_HANDLE) or
// another index answers 0.
DWORD WINAPI SetClassLongW(HWND hWnd, int nIndex, LONG dwNewLong);
// Whether the handle names a window that is still there: a window's handle is
// released with its window. Any thread.
BOOL WINAPI IsWindow(HWND hWnd);
// The pointer-sized form; only GCLP_HICON is known, as SetClassLongW(GCL_HICON).
ULONG_PTR WINAPI SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// Windows' frame and placement, UI thread (they call into the engine's
// window; quorel/win32_window.h tells how its toolkit shows them). Only
// GWL_STYLE and GWL_EXSTYLE are known; the style a window shows changes at
// the next SetWindowPos, as SWP_FRAMECHANGED would have it. SetWindowPos
// makes a window whose style has neither WS_CAPTION nor WS_THICKFRAME and
// whose new rectangle is its monitor's fullscreen; any other rectangle, and
// SetWindowPlacement, end that. Placements keep the show command (normal or
// maximised, and nothing else: the toolkit keeps the window's normal
// rectangle; SetWindowPlacement needs length == sizeof(WINDOWPLACEMENT)) and,
// as on Win32, SetWindowPlacement sets the style's WS_MAXIMIZE for a
// maximised one and clears it for a normal one.
// A null window answers 0 / FALSE with ERROR_INVALID_WINDOW_HANDLE.
LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex);
LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
BOOL WINAPI GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl);
BOOL WINAPI SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl);
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags);
// The monitor a window is on; a null window answers null.
HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags);
// rcMonitor and rcWork are the monitor's rectangle and work area; cbSize must
// be sizeof(MONITORINFO).
BOOL WINAPI GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi);

// Code pages: CP_UTF8, and CP_ACP (also CP_OEMCP, CP_THREAD_ACP) meaning the
// code set of the current C locale (nl_langinfo(CODESET)); a 7-bit ASCII locale
// is read as Latin-1. Input that does not convert becomes U+FFFD (one for each
// maximal invalid part of UTF-8; one for a wide value with no UTF-8 form) or,
// in another code set, the default character ('?'), unless
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for failure instead.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

// Writes the text to standard error unchanged (W: as UTF-8), one write per
// call when it fits the pipe, so a line does not mix with other writers'.
// Never waits for the reader: text that cannot be written at once is queued
// (up to 1 MiB) and written, in order and never cut, by later calls; beyond
// that it is dropped, and once the queue has been written one line says
// "debug output: N lines dropped". Starts no thread. Any thread.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);

// True when a tracer (debugger) is attached to the process.
BOOL WINAPI IsDebuggerPresent(void);

// Process-wide. Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) that no
// structured-exception translator of the faulting thread takes reach the
// filter; quorel/win32_exceptions.h tells how they are delivered. Answers the
// filter set before.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

#ifdef __cplusplus
}
#endif

#ifndef WIN32_LEAN_AND_MEAN
#include <shellapi.h>
#endif

#endif
