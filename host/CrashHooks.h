// The crash hooks: both write a minidump through the Steam client library.
// They run on the faulting thread, inside the platform's fault handling.
#pragma once

#include <windows.h>

// The structured-exception translator of the main thread: writes the dump
// with the exception's code and returns, so the fault reaches the catch-all.
void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers);
// The process-wide last resort: writes the dump with code 0.
LONG WINAPI WriteDumpOnUnhandledException(EXCEPTION_POINTERS* pointers);
