// Which backend the Steam layer starts: decided once, in SteamAPI_Init.
#pragma once

#include <filesystem>
#include <memory>

#include "steam/steam_backend.h"

namespace quorel::steam {

enum class BackendKind { kLocal, kOff, kSteamworks };

// The choice for a value of QUOREL_STEAM (null when unset) and the executable's folder:
// "local", "off" and "steamworks" choose themselves; unset or empty chooses steamworks when the
// Steam client library lies in that folder, else local; any other value is reported and chooses
// off. Any thread (it may write a diagnostic line).
BackendKind SelectBackend(const char* setting, const std::filesystem::path& executableDir);

// The file name of the Steam client library on this platform.
const char* SteamLibraryFileName();

// The folder of the running executable; empty when it cannot be found. Any thread.
std::filesystem::path ExecutableDirectory();

// The backend for a choice; null for kOff. UI thread.
std::unique_ptr<Backend> MakeBackend(BackendKind kind, const std::filesystem::path& executableDir);

}  // namespace quorel::steam
