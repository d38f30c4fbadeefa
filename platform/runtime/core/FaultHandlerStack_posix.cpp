// On POSIX systems the crash hooks run as signal handlers: the thread gets a stack of its
// own for them (an alternate signal stack), since a handler on the overflowed stack would
// fault again and end the process unreported. A thread that already has one (a sanitizer
// gives each thread one) keeps it.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/FaultHandlerStack.h"

namespace quorel::runtime {
namespace {

// Room for the crash handler: it walks and writes the stack's frames.
constexpr std::size_t kStackBytes = 256 * 1024;

std::size_t PageBytes() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? std::size_t(page) : 4096;
}

}  // namespace

FaultHandlerStack::FaultHandlerStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t guard = PageBytes();
  void* memory = ::mmap(nullptr, guard + kStackBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  // A handler that runs over the end faults on the guard page rather than writing into
  // whatever lies below.
  ::mprotect(memory, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + guard;
  stack.ss_size = kStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, guard + kStackBytes);
    return;
  }
  memory_ = memory;
  size_ = guard + kStackBytes;
}

FaultHandlerStack::~FaultHandlerStack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(memory_, size_);
}

}  // namespace quorel::runtime
