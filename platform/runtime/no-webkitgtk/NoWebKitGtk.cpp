// Builds without a windowed engine run every browser headless.
#include "core/Engine.h"

namespace quorel::runtime {
std::unique_ptr<Engine> MakeWebKitGtkEngine() {
  return nullptr;
}
}  // namespace quorel::runtime
