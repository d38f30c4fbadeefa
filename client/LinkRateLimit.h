// How often a page may send the player's desktop to an outside address
// without the player asking. UI thread.
//
// An address the player opened (a click, a key) always passes. One that the
// page's script opened on its own passes only when no such address passed in
// the last second, so a page cannot start program after program.
#pragma once

#include <chrono>
#include <optional>

class LinkRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);

  // True when the address may go on to the shell; a refused one does not
  // count against the next.
  bool Admit(bool userGesture, Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastUnasked_;
};
