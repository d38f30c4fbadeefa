#include "client/CrossPromotion.h"

#include "runtime/String.h"

namespace {

const std::vector<CrossPromotionRow> kTable = {
    {CefString(QUOREL_CROSS_PROMOTION_URL).ToWString(), AppId_t{QUOREL_CROSS_PROMOTION_APPID}},
};
static_assert(QUOREL_CROSS_PROMOTION_APPID != 0, "an app id of 0 means no row matched");

}  // namespace

const std::vector<CrossPromotionRow>& CrossPromotion() {
  return kTable;
}
