#include <atomic>
#include <cstdio>

#include "webkitgtk/WebKitGtkEngine.h"

namespace quorel::runtime::webkitgtk::probe {
namespace {
std::atomic<bool> enabled{false};
}  // namespace

bool Enabled() {
  return enabled.load();
}
void Enable() {
  enabled = true;
}

void Line(const std::string& text) {
  const std::string line = "e2e-probe: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorel::runtime::webkitgtk::probe
