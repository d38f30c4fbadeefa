// SetClassLongPtrW over SetClassLongW: the stand-in's icon handles fit in 32
// bits, and GCLP_HICON is GCL_HICON.
#include <windows.h>

ULONG_PTR WINAPI SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  if (nIndex != GCLP_HICON) return 0;
  return SetClassLongW(hWnd, GCL_HICON, static_cast<LONG>(dwNewLong));
}
