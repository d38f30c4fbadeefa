// The start's trace: with QUOREL_TRACE_START=1 in the environment, the runtime
// writes one line to standard error the first time each step of the start is
// reached (process entry, toolkit, engine context, view, web process, first
// request, first reply, first commit), with the time since the process entry
// on the monotonic clock and the wall clock's time, so a harness that noted
// the wall clock at the fork can place every step after it:
//   start-trace: +12.345 ms toolkit ready (epoch 1766113200123456 us)
// Without the switch a mark costs one test of a flag.
//
// Threads: any; lines never interleave.
#pragma once

namespace quorel::runtime {

inline constexpr char kStartTraceVariable[] = "QUOREL_TRACE_START";
inline constexpr char kStartTracePrefix[] = "start-trace: ";

// Any thread. Marks step (a fixed text) as reached now; later marks of the
// same step are ignored.
void TraceStart(const char* step);

// Any thread. Whether the trace is on, for steps that cost something to watch.
bool StartTraceOn();

}  // namespace quorel::runtime
