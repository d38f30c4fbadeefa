// The local Steam emulation: lets the game run and be developed without the Steam client.
//
// Everything lives under one root folder, the game's data folder (QUOREL_STEAM_DIR, by
// default $XDG_DATA_HOME/<data folder> or ~/.local/share/<data folder>, the data folder
// named by the game's identity), created when first written:
//   cloud/                     one file per Steam Cloud name (encoding in CloudStorage.h)
//   achievements.txt           optional: achievement API names, one per line, in index order;
//                              without it the build's default list applies; a name that is
//                              not letters, digits and underscores is reported and left out
//   achievements-unlocked.txt  the unlocked names, one per line, written by StoreStats
//   achievements-unlocked.lock held by StoreStats while it merges its unlocks into that file
//   dumps/                     crash reports (CrashReport.h)
//   web/                       the windowed engine's page storage and cache (not this layer's)
// The stats request completes QUOREL_STEAM_STATS_DELAY_MS milliseconds after it was made
// (default 200); with QUOREL_STEAM_STATS_FAIL set to an ESteamAPICallFailure value other
// than -1 it then completes as failed with that reason.
//
// Threads: as the Steam layer's interfaces (UI thread; WriteMiniDump any thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CloudStorage.h"
#include "CrashReport.h"
#include "steam/steam_backend.h"

namespace quorel::steam {

// The largest achievement list (achievements.txt, achievements-unlocked.txt) that is read.
inline constexpr std::size_t kMaxAchievementListBytes = std::size_t(1) << 20;

// The root folder: the game's data folder named by the environment; empty when neither
// QUOREL_STEAM_DIR, nor XDG_DATA_HOME, nor HOME is set. Any thread, not from a signal
// handler.
std::filesystem::path LocalRootFromEnvironment();

struct LocalSettings {
  std::filesystem::path root;
  std::chrono::milliseconds statsDelay{200};
  std::optional<int> statsFailure;  // the reason a stats request fails with; none = succeeds

  // Reads the environment; a malformed number is reported and its default kept.
  static LocalSettings FromEnvironment();
};

// Achievement API names from a list file: one per line, blank lines skipped, surrounding
// blanks and a trailing CR dropped, later duplicates ignored.
std::vector<std::string> ParseAchievementList(std::string_view text);

// The achievement list the build embeds.
std::string_view DefaultAchievementList();

// Asynchronous calls (the stats request) and the overlay corner.
class LocalUtils final : public ISteamUtils {
 public:
  // Registers a call that completes after the delay, as failed when failure is set.
  SteamAPICall_t StartCall(std::chrono::milliseconds delay, std::optional<int> failure);

  void SetOverlayNotificationPosition(ENotificationPosition position) override;
  bool IsAPICallCompleted(SteamAPICall_t call, bool* failed) override;
  ESteamAPICallFailure GetAPICallFailureReason(SteamAPICall_t call) override;

  std::optional<ENotificationPosition> overlayPosition() const { return overlayPosition_; }

 private:
  struct Call {
    std::chrono::steady_clock::time_point due;
    std::optional<int> failure;
  };
  // Calls are kept until this many are outstanding, then the oldest go, so a caller that
  // never stops asking cannot grow the table without bound.
  static constexpr std::size_t kMaxCalls = 1024;

  std::map<SteamAPICall_t, Call> calls_;
  SteamAPICall_t nextCall_ = 1;
  std::optional<ENotificationPosition> overlayPosition_;
};

class LocalUserStats final : public ISteamUserStats {
 public:
  LocalUserStats(const LocalSettings& settings, LocalUtils& utils);

  SteamAPICall_t RequestUserStats(CSteamID user) override;
  uint32 GetNumAchievements() override;
  const char* GetAchievementName(uint32 index) override;
  bool GetAchievement(const char* name, bool* achieved) override;
  bool SetAchievement(const char* name) override;
  // Merges the unlocked names into achievements-unlocked.txt under a lock between instances
  // (what another instance stored meanwhile is kept, and then held here too). False when that
  // failed; the unlocks since the last store are then taken back, so that GetAchievement
  // answers what a restart would.
  bool StoreStats() override;

 private:
  // Index of a defined name, or -1.
  long IndexOf(const char* name) const;
  // The unlock state of each defined name as achievements-unlocked.txt holds it (none when
  // it is missing); nothing, with a diagnostic line, when it cannot be read.
  std::optional<std::vector<bool>> ReadUnlocked() const;

  std::filesystem::path root_;
  std::chrono::milliseconds statsDelay_;
  std::optional<int> statsFailure_;
  LocalUtils& utils_;
  std::vector<std::string> names_;
  std::vector<bool> unlocked_;
  std::vector<bool> stored_;  // as last read from or written to the file
};

class LocalUser final : public ISteamUser {
 public:
  static constexpr uint64 kSteamId = 76561197960265729ull;
  CSteamID GetSteamID() override { return CSteamID(kSteamId); }
};

class LocalBackend final : public Backend {
 public:
  // Reads the achievement lists; writes nothing until asked to.
  explicit LocalBackend(LocalSettings settings);

  // Always true: the emulation is always there, even when its root cannot be written
  // (each operation then fails on its own; a diagnostic line says so). Removes the temporary
  // files of writes that were killed, and points the layer's crash reports at the root.
  bool Init() override;
  ISteamUser* User() override { return &user_; }
  ISteamUserStats* UserStats() override { return &userStats_; }
  ISteamUtils* Utils() override { return &utils_; }
  ISteamRemoteStorage* RemoteStorage() override { return &remoteStorage_; }
  void WriteMiniDump(uint32 code, void* exceptionInfo, uint32 buildId) override;

  const LocalSettings& settings() const { return settings_; }
  std::optional<ENotificationPosition> overlayPosition() const { return utils_.overlayPosition(); }

 private:
  LocalSettings settings_;
  LocalUser user_;
  LocalUtils utils_;
  LocalUserStats userStats_;
  LocalRemoteStorage remoteStorage_;
};

}  // namespace quorel::steam
