// The Steam layer: the part of the Steam client's interface that the system uses.
//
// The names and conventions follow the Steam client library, so system code reads as it
// would against Steam itself. Which backend answers (the local emulation or the Steam client
// library bound at run time) is decided once, in SteamAPI_Init.
//
// Threads: SteamAPI_Init, the accessors and every interface operation are called on the
// browser process's UI thread (the main thread) only; SteamAPI_WriteMiniDump may be called
// on any thread, from a crash handler included.
#pragma once

#include <cstdint>

using uint8 = std::uint8_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

using AppId_t = uint32;
using SteamAPICall_t = uint64;  // 0 = none
constexpr SteamAPICall_t k_uAPICallInvalid = 0;

enum ESteamAPICallFailure {
  k_ESteamAPICallFailureNone = -1,
  k_ESteamAPICallFailureSteamGone = 0,
  k_ESteamAPICallFailureNetworkFailure = 1,
  k_ESteamAPICallFailureInvalidHandle = 2,
  k_ESteamAPICallFailureMismatchedCallback = 3
};

enum ENotificationPosition {
  k_EPositionTopLeft = 0,
  k_EPositionTopRight = 1,
  k_EPositionBottomLeft = 2,
  k_EPositionBottomRight = 3
};

// A Steam account id (64 bits).
class CSteamID {
 public:
  CSteamID();
  explicit CSteamID(uint64 id);
  uint64 ConvertToUint64() const;
  bool operator==(const CSteamID&) const;

 private:
  uint64 id_;
};

// The logged-on user. UI thread.
class ISteamUser {
 public:
  virtual ~ISteamUser() = default;
  virtual CSteamID GetSteamID() = 0;
};

// Stats and achievements of the logged-on user. UI thread.
class ISteamUserStats {
 public:
  virtual ~ISteamUserStats() = default;
  // Starts loading the user's stats; the handle is polled through ISteamUtils. 0 = refused.
  virtual SteamAPICall_t RequestUserStats(CSteamID user) = 0;
  virtual uint32 GetNumAchievements() = 0;
  virtual const char* GetAchievementName(uint32 index) = 0;  // null when out of range
  // False for an unknown name; otherwise *achieved tells whether the user holds it.
  virtual bool GetAchievement(const char* name, bool* achieved) = 0;
  // False for an unknown name.
  virtual bool SetAchievement(const char* name) = 0;
  // Hands the changed stats to Steam for storing; false when that failed.
  virtual bool StoreStats() = 0;
};

// Utilities: overlay placement and polling of asynchronous calls. UI thread.
class ISteamUtils {
 public:
  virtual ~ISteamUtils() = default;
  virtual void SetOverlayNotificationPosition(ENotificationPosition position) = 0;
  // True once the call has finished; *failed then tells whether it failed.
  virtual bool IsAPICallCompleted(SteamAPICall_t call, bool* failed) = 0;
  virtual ESteamAPICallFailure GetAPICallFailureReason(SteamAPICall_t call) = 0;
};

// Steam Cloud files of the logged-on user. UI thread.
class ISteamRemoteStorage {
 public:
  virtual ~ISteamRemoteStorage() = default;
  // Replaces the whole file; false when nothing was written (the old file is then intact).
  virtual bool FileWrite(const char* name, const void* data, int32 size) = 0;
  // Reads at most size bytes; answers the number of bytes read (0 on failure).
  virtual int32 FileRead(const char* name, void* data, int32 size) = 0;
  // False when the file does not exist or could not be deleted.
  virtual bool FileDelete(const char* name) = 0;
  // The file's size in bytes; 0 when it is missing.
  virtual int32 GetFileSize(const char* name) = 0;
};

// Main process, UI thread, once at start-up: chooses and starts the backend. False means
// Steam is not available; every accessor then answers null.
bool SteamAPI_Init();

// Any thread, async-signal-safe: writes a crash report for the given exception.
void SteamAPI_WriteMiniDump(uint32 exceptionCode, void* exceptionInfo, uint32 buildId);

// UI thread. The started backend's interfaces; null = Steam (or that interface) is absent.
ISteamUser* SteamUser();
ISteamUserStats* SteamUserStats();
ISteamUtils* SteamUtils();
ISteamRemoteStorage* SteamRemoteStorage();
