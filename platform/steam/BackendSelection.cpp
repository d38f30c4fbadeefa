#include "BackendSelection.h"

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "Diagnostics.h"
#include "local/LocalBackend.h"
#include "steamworks/SteamworksBackend.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorel::steam {

BackendKind SelectBackend(const char* setting, const std::filesystem::path& executableDir) {
  if (setting != nullptr && setting[0] != '\0') {
    if (std::strcmp(setting, "local") == 0) return BackendKind::kLocal;
    if (std::strcmp(setting, "off") == 0) return BackendKind::kOff;
    if (std::strcmp(setting, "steamworks") == 0) return BackendKind::kSteamworks;
    Diagnose(std::string("unknown QUOREL_STEAM value \"") + setting +
             "\" (expected local, off or steamworks); Steam is off");
    return BackendKind::kOff;
  }
  if (executableDir.empty()) return BackendKind::kLocal;
  std::error_code error;
  const bool found =
      std::filesystem::is_regular_file(executableDir / SteamLibraryFileName(), error);
  return found ? BackendKind::kSteamworks : BackendKind::kLocal;
}

const char* SteamLibraryFileName() {
#if defined(_WIN32)
  return sizeof(void*) == 8 ? "steam_api64.dll" : "steam_api.dll";
#elif defined(__APPLE__)
  return "libsteam_api.dylib";
#else
  return "libsteam_api.so";
#endif
}

std::filesystem::path ExecutableDirectory() {
#if defined(_WIN32)
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(buffer.data()).parent_path();
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
#else
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return {};
    if (std::size_t(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), std::size_t(length))).parent_path();
    }
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
#endif
}

std::unique_ptr<Backend> MakeBackend(BackendKind kind, const std::filesystem::path& executableDir) {
  switch (kind) {
    case BackendKind::kLocal:
      return std::make_unique<LocalBackend>(LocalSettings::FromEnvironment());
    case BackendKind::kSteamworks: {
      // Beside the executable first, so the copy shipped with the game wins; then the
      // system's own search path.
      std::vector<std::string> candidates;
      if (!executableDir.empty()) {
        candidates.push_back((executableDir / SteamLibraryFileName()).string());
      }
      candidates.emplace_back(SteamLibraryFileName());
      return std::make_unique<SteamworksBackend>(std::move(candidates));
    }
    case BackendKind::kOff:
      break;
  }
  return nullptr;
}

}  // namespace quorel::steam
