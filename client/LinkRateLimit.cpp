/*
 * Times only addresses without a gesture, measuring from the last one admitted.
 */
#include "client/LinkRateLimit.h"

bool LinkRateLimit::Admit(bool userGesture, Clock::time_point now) {
  if (userGesture) return true;
  if (lastUnasked_ && now - *lastUnasked_ < kInterval) return false;
  lastUnasked_ = now;
  return true;
}
