// Room for the crash handler on a thread of the runtime: a stack overflow on the thread must
// still reach the process's crash hooks, which need stack of their own to run on. One object
// per thread, made at the top of the thread's function and kept for the thread's life.
#pragma once

#include <cstddef>

namespace quorel::runtime {

class FaultHandlerStack {
 public:
  // The thread it is made on, at the thread's start. A failure leaves the thread as it was.
  FaultHandlerStack();
  // The same thread, at its end.
  ~FaultHandlerStack();
  FaultHandlerStack(const FaultHandlerStack&) = delete;
  FaultHandlerStack& operator=(const FaultHandlerStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorel::runtime
