/*
 * Checks the length first, so memcmp never reads past text.
 */
#include "common/StartsWith.h"

#include <cstring>

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}
