// The local emulation's folder on POSIX systems (LocalRoot_win.cpp on Windows).
#include <cstdlib>

#include "LocalBackend.h"

namespace quorel::steam {
namespace {

// An empty variable counts as unset, so the caller moves on to its next choice.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path LocalRootFromEnvironment() {
  if (const char* dir = NonEmptyEnv("QUOREL_STEAM_DIR")) return dir;
  // A relative value such as "data" is skipped, as the XDG rules ask, and HOME is tried.
  if (const char* data = NonEmptyEnv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "thornvale";
  }
  if (const char* home = NonEmptyEnv("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / "thornvale";
  }
  return {};
}

}  // namespace quorel::steam
