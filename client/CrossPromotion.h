// Addresses of other games' store pages that the Steam client opens itself.
#pragma once

#include <string>
#include <vector>

#include "steam/steam_api.h"

struct CrossPromotionRow {
  std::wstring address;
  AppId_t appId;
};

// Built from the build's constants before the main routine runs; never
// changes. Any thread.
const std::vector<CrossPromotionRow>& CrossPromotion();
