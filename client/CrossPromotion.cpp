#include "client/CrossPromotion.h"

#include <string>

#include "identity/GameIdentity.h"
#include "runtime/String.h"

namespace {

// The game's identity is constant data, ready before this table is built.
const std::vector<CrossPromotionRow> kTable = {
    {CefString(std::string(quorel::identity::Game().crossPromotionUrl)).ToWString(),
     AppId_t{quorel::identity::Game().crossPromotionAppId}},
};

}  // namespace

const std::vector<CrossPromotionRow>& CrossPromotion() {
  return kTable;
}
