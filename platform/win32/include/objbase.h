// COM's start and end on a thread, provided by quorel_win32 on other systems.
#ifndef QUOREL_WIN32_OBJBASE_H_
#define QUOREL_WIN32_OBJBASE_H_

#include <windows.h>

typedef LONG HRESULT;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4

#ifdef __cplusplus
extern "C" {
#endif

// There is no COM here: the calls only count, per thread, as Windows does.
// The first CoInitializeEx of a thread answers S_OK, each further one
// S_FALSE; every successful call is ended by one CoUninitialize. Any thread.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
