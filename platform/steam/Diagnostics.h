// Diagnostic lines of the Steam layer: one line each on standard error, prefixed "Steam: ".
#pragma once

#include <string_view>

namespace quorel::steam {

// Any thread except a signal handler (it allocates).
void Diagnose(std::string_view line);

}  // namespace quorel::steam
