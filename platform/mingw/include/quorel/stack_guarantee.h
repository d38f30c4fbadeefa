// Stack kept back on a thread for its crash hooks: after a stack overflow the exception's
// dispatch, the hooks and the hand-over to the dump writer run on what is left of the
// faulting thread's own stack.
#pragma once

namespace quorel::mingw {

// The calling thread, at its start (far above the stack's end), for the thread's life:
// SetThreadStackGuarantee(bytes), made to hold where the system commits a thread's whole
// stack at once (Wine does) as well as where the stack grows. True when it holds.
bool KeepStackForFaults(unsigned long bytes);

}  // namespace quorel::mingw
