/*
 * Keeps one process-wide record of the marks made so far and lets a mark through in three stages:
 * the flag, then the mutex, then the set of steps already seen. The first mark to pass all three
 * becomes the zero point for the ones after it.
 */
#include "core/StartTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace quorel::runtime {
namespace {

struct Trace {
  Trace() {
    const char* value = std::getenv(kStartTraceVariable);
    enabled = value != nullptr && std::strcmp(value, "1") == 0;
  }

  // Set only by the constructor, so it is read without the mutex; the fields after the mutex
  // change only under it.
  bool enabled = false;
  std::mutex mutex;
  bool started = false;
  std::chrono::steady_clock::time_point origin;
  std::set<std::string> seen;
};

Trace& TheTrace() {
  static Trace trace;
  return trace;
}

}  // namespace

bool StartTraceOn() {
  return TheTrace().enabled;
}

void TraceStart(const char* step) {
  Trace& trace = TheTrace();
  if (!trace.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(trace.mutex);
  if (!trace.seen.insert(step).second) return;
  if (!trace.started) {
    trace.started = true;
    trace.origin = now;
  }
  const double sinceEntry = std::chrono::duration<double, std::milli>(now - trace.origin).count();
  const long long epochUs =
      std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  std::fprintf(stderr, "%s+%.3f ms %s (epoch %lld us)\n", kStartTracePrefix, sinceEntry, step,
               epochUs);
  std::fflush(stderr);
}

}  // namespace quorel::runtime
