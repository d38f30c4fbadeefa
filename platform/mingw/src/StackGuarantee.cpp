// A stack guarantee is kept where the stack's guard page, moving down as the stack is
// committed, reaches the guaranteed room: there the system raises the stack overflow and
// leaves the room to handle it. A stack committed in full from the start (Wine commits
// every thread's stack so, all but its last two pages) has no guard page that moves: the
// overflow is noticed on the last page, with nothing left to handle it, and the thread is
// ended with no exception at all. There a guard page is put just above the guaranteed
// room, where the system then raises the overflow as it does for a stack that grows. Where
// the stack grows (Windows), that page is not committed yet and is left alone.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include <quorel/stack_guarantee.h>

namespace quorel::mingw {
namespace {

std::size_t PageBytes() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.dwPageSize != 0 ? system.dwPageSize : 4096;
}

void GuardAboveGuarantee(std::size_t bytes) {
  volatile char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  MEMORY_BASIC_INFORMATION region{};
  // The stack's whole reservation starts where the region of this local variable does.
  if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0) return;
  const std::size_t page = PageBytes();
  // Above the no-access page, the system's own guard page and the guaranteed room.
  char* guard = static_cast<char*>(region.AllocationBase) + 2 * page + bytes;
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

bool KeepStackForFaults(unsigned long bytes) {
  ULONG guarantee = bytes;
  if (!SetThreadStackGuarantee(&guarantee)) return false;
  GuardAboveGuarantee(bytes);
  return true;
}

}  // namespace quorel::mingw
