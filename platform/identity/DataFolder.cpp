// The game's data folder on POSIX systems (DataFolder_win.cpp on Windows).
#include <cstdlib>
#include <string>

#include "identity/GameIdentity.h"

namespace quorel::identity {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

// The first usable variable wins. QUOREL_STEAM_DIR is taken as the folder itself, while the other
// two are bases: HOME=/home/u gives /home/u/.local/share/ plus the game's folder name. The path is
// empty when none is usable.
std::filesystem::path DataFolderFromEnvironment() {
  const std::string folder(Game().dataFolder);
  if (const char* dir = NonEmptyEnv("QUOREL_STEAM_DIR")) return dir;
  // A relative XDG_DATA_HOME is passed over and HOME decides.
  if (const char* data = NonEmptyEnv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / folder;
  }
  if (const char* home = NonEmptyEnv("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / folder;
  }
  return {};
}

}  // namespace quorel::identity
