// What the client does when the process that ran a browser's pages ends
// (killed, crashed, out of memory): the window would otherwise keep the last
// frame forever. The page is loaded again, once, and the game restores
// itself from the cloud; an end within kGrace of the one before shows the
// error page instead of reloading a page that keeps taking its process down.
// A pure decision: the client makes the calls.
//
// Threads: the client's UI thread (no locks; one instance per client).
#pragma once

#include <chrono>
#include <map>

#include "runtime/Types.h"

class RenderProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { kReload, kShowErrorPage };
  static constexpr std::chrono::seconds kGrace{10};

  // The process of browser `browserId` ended at `now`.
  Action Decide(int browserId, Clock::time_point now);
  // The browser closed; its history goes with it.
  void Forget(int browserId);

 private:
  std::map<int, Clock::time_point> lastEnd_;
};

// The words of the diagnostic line for a status ("crashed", "ran out of memory").
const char* TerminationText(cef_termination_status_t status);
// The error page's code and text for a process that ended (net::ERR_OUT_OF_MEMORY for
// an exhausted page, net::ERR_FAILED otherwise).
cef_errorcode_t TerminationErrorCode(cef_termination_status_t status);
const char* TerminationErrorText(cef_termination_status_t status);
