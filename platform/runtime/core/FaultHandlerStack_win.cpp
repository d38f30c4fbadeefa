// On Windows the crash hooks run on the faulting thread's own stack, in the exception's
// dispatch. After a stack overflow only what the thread's stack guarantee keeps back is
// left for that: the default is a page or two, too little for the dispatch, the filter and
// the hand-over to the dump writer, and a thread that overflows again there is ended with
// no dump (and, on a thread other than the main one, the process goes on without it).
//
// The guarantee is kept where the stack's guard page, moving down as the stack is committed,
// reaches the guaranteed room. A stack committed in full from the start (Wine commits every
// thread's stack so, all but its last two pages) has no guard page that moves: the overflow
// is noticed on the last page, with nothing left to handle it. There a guard page is put
// just above the guaranteed room, where the system then keeps the guarantee back as it does
// for a stack that grows; where the stack grows (Windows), that page is not committed yet
// and is left alone.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <cstdint>

#include "core/FaultHandlerStack.h"

namespace quorel::runtime {
namespace {

// As the main thread gets when its structured-exception translator is registered.
constexpr ULONG kGuaranteeBytes = 64 * 1024;

std::size_t PageBytes() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.dwPageSize != 0 ? system.dwPageSize : 4096;
}

// The calling thread, at its start (far above the page it marks).
void GuardAboveGuarantee() {
  volatile char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  MEMORY_BASIC_INFORMATION region{};
  // The stack's whole reservation starts where the region of this local variable does.
  if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0) return;
  const std::size_t page = PageBytes();
  // Above the no-access page, the system's own guard page and the guaranteed room.
  char* guard = static_cast<char*>(region.AllocationBase) + 2 * page + kGuaranteeBytes;
  if (reinterpret_cast<std::uintptr_t>(guard) + page >= top - 16 * page) {
    return;  // a stack too small to hold the guarantee and the thread's work
  }
  if (VirtualQuery(guard, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
      region.Protect != PAGE_READWRITE) {
    return;  // not committed (the stack grows, as on Windows) or already a guard page
  }
  DWORD previous = 0;
  VirtualProtect(guard, page, PAGE_READWRITE | PAGE_GUARD, &previous);
}

}  // namespace

FaultHandlerStack::FaultHandlerStack() {
  ULONG guarantee = kGuaranteeBytes;
  if (!SetThreadStackGuarantee(&guarantee)) return;
  size_ = kGuaranteeBytes;
  GuardAboveGuarantee();
}

FaultHandlerStack::~FaultHandlerStack() = default;

}  // namespace quorel::runtime
