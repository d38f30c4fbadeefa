// The structured-exception translator for programs built with GCC on Windows
// (mingw-w64). This header is found before mingw's own <eh.h>, whose
// _set_se_translator is Microsoft's C++ runtime export: GCC's exceptions are
// not that runtime's, so that translator would never be called. The one
// declared here is quorel_mingw's (src/SeTranslator.cpp), which tells how it
// works.
#ifndef QUOREL_MINGW_EH_H_
#define QUOREL_MINGW_EH_H_

#ifndef __cplusplus
#error eh.h is only for C++
#endif

#include <windows.h>

typedef void(__cdecl* _se_translator_function)(unsigned int, struct _EXCEPTION_POINTERS*);

extern "C" {

// Registers the calling thread's translator and answers the one this thread
// had before (null when none, or when another thread's was registered). One
// thread at a time owns the translator: registering from another thread takes
// it over. A structured exception on the owning thread that no frame-based
// handler takes calls the translator with the exception's code and
// EXCEPTION_POINTERS; when the translator returns, the process ends with exit
// code -1, as the entry point's catch-all would end it. The translator is
// reached through the process's unhandled-exception filter: the first
// registration takes that place and passes every other exception on to the
// filter registered before it (a crash it ends ends with -1 too), so register
// that filter first. Null unregisters.
_se_translator_function __cdecl _set_se_translator(_se_translator_function translator);
}

#endif
