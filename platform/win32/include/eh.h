// The structured-exception translator of the C++ runtime, provided by
// quorel_win32 on other systems over POSIX signals.
#ifndef QUOREL_WIN32_EH_H_
#define QUOREL_WIN32_EH_H_

#include <windows.h>

typedef void (*_se_translator_function)(unsigned int, struct _EXCEPTION_POINTERS*);

#ifdef __cplusplus
extern "C" {
#endif

// Registers the calling thread's translator and answers the one this thread
// had before (null when another thread's, or none, was registered). One thread
// at a time owns the translator: registering from a second thread takes it
// over. A fault on the owning thread calls the translator with the exception
// code; see quorel/win32_exceptions.h for what follows.
_se_translator_function _set_se_translator(_se_translator_function translator);

#ifdef __cplusplus
}
#endif

#endif
