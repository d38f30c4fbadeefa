// On Windows the crash hooks run on the faulting thread's own stack, in the exception's
// dispatch. After a stack overflow only what the thread's stack guarantee keeps back is
// left for that: the default is a page or two, too little for the dispatch, the filter and
// the hand-over to the dump writer, and a thread that overflows again there is ended with
// no dump (and, on a thread other than the main one, the process goes on without it).
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <quorel/stack_guarantee.h>

#include "core/FaultHandlerStack.h"

namespace quorel::runtime {
namespace {

// As the main thread gets when its structured-exception translator is registered.
constexpr unsigned long kGuaranteeBytes = 64 * 1024;

}  // namespace

FaultHandlerStack::FaultHandlerStack() {
  if (mingw::KeepStackForFaults(kGuaranteeBytes)) size_ = kGuaranteeBytes;
}

FaultHandlerStack::~FaultHandlerStack() = default;

}  // namespace quorel::runtime
