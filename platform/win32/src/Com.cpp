/*
 * Keeps one start count per thread; the arguments of CoInitializeEx are ignored.
 */
#include <objbase.h>

namespace quorel::win32 {
namespace {
thread_local unsigned com_starts = 0;
}  // namespace
}  // namespace quorel::win32

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
  return quorel::win32::com_starts++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize(void) {
  // An unmatched end is ignored; wrapping below zero would make the next first start answer
  // S_FALSE.
  if (quorel::win32::com_starts > 0) --quorel::win32::com_starts;
}

}  // extern "C"
