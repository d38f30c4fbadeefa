// The page bridge's two scripts: PageScript.js and BridgeScript.js, built into the library
// (platform/runtime/CMakeLists.txt embeds them).
#include "embedded/pagebridge_scripts.h"
#include "pagebridge/PageBridge.h"

namespace quorel::runtime::pagebridge {

const char* PageScript() {
  return embedded::pagebridge_scripts::PageScript.data();
}

const char* BridgeScript() {
  return embedded::pagebridge_scripts::BridgeScript.data();
}

}  // namespace quorel::runtime::pagebridge
