// Small shared types of the runtime layer.
#pragma once

#include <windows.h>

#include <cstdint>

using int64 = std::int64_t;
using uint32 = std::uint32_t;

// The processes a message can be sent to.
enum CefProcessId {
  PID_BROWSER,
  PID_RENDERER,
};

// The runtime's threads. TID_UI is the main thread inside CefRunMessageLoop;
// TID_IO is any of the runtime's IO threads, which serve resource requests of
// registered schemes side by side (each request whole on one of them).
enum CefThreadId {
  TID_UI,
  TID_IO,
};

// Network error codes (negative for errors), as the engines report them.
enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_ACCESS_DENIED = -10,
  ERR_OUT_OF_MEMORY = -13,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CERT_INVALID = -207,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_EMPTY_RESPONSE = -324,
};

enum cef_navigation_type_t {
  NAVIGATION_LINK_CLICKED = 0,
  NAVIGATION_FORM_SUBMITTED,
  NAVIGATION_BACK_FORWARD,
  NAVIGATION_RELOAD,
  NAVIGATION_FORM_RESUBMITTED,
  NAVIGATION_OTHER,
};

// How a page's render process ended, as the engines report it.
enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
};

// The level of a page's console message: console.debug is verbose,
// console.log and console.info are info, console.warn a warning,
// console.error and uncaught errors an error.
enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

using CefWindowHandle = HWND;

// True when the caller runs on the given runtime thread.
bool CefCurrentlyOn(CefThreadId thread);
