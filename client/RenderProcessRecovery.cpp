/*
 * Chooses between reload and error page by the time since the same browser's previous end, and
 * turns termination statuses into words and error codes.
 */
#include "client/RenderProcessRecovery.h"

RenderProcessRecovery::Action RenderProcessRecovery::Decide(int browserId, Clock::time_point now) {
  const auto [it, first] = lastEnd_.try_emplace(browserId, now);
  if (first) return Action::kReload;
  const Clock::time_point previous = it->second;
  // Stored whichever action follows, so ends at 0, 8 and 16 seconds give reload, error page, error
  // page: the gap runs from the latest end, not the first.
  it->second = now;
  return now - previous < kGrace ? Action::kShowErrorPage : Action::kReload;
}

void RenderProcessRecovery::Forget(int browserId) {
  lastEnd_.erase(browserId);
}

const char* TerminationText(cef_termination_status_t status) {
  switch (status) {
    case TS_PROCESS_WAS_KILLED:
      return "was killed";
    case TS_PROCESS_CRASHED:
      return "crashed";
    case TS_PROCESS_OOM:
      return "ran out of memory";
    case TS_ABNORMAL_TERMINATION:
      break;
  }
  return "ended abnormally";
}

cef_errorcode_t TerminationErrorCode(cef_termination_status_t status) {
  return status == TS_PROCESS_OOM ? ERR_OUT_OF_MEMORY : ERR_FAILED;
}

const char* TerminationErrorText(cef_termination_status_t status) {
  return status == TS_PROCESS_OOM ? "net::ERR_OUT_OF_MEMORY" : "net::ERR_FAILED";
}
