#include "webkitgtk/ViewObserver.h"

namespace quorel::runtime::webkitgtk {
namespace {
// UI thread only.
ViewObserver* installed = nullptr;
}  // namespace

ViewObserver* Observer() {
  return installed;
}

namespace observer_slot {
void Set(ViewObserver* observer) {
  installed = observer;
}
}  // namespace observer_slot

}  // namespace quorel::runtime::webkitgtk
