// The seam between the Steam layer's start-up and its backends (the local emulation and
// the Steam client library bound at run time). Tests put their own backend here.
#pragma once

#include "steam/steam_api.h"

namespace quorel::steam {

class Backend {
 public:
  virtual ~Backend() = default;
  // UI thread, from SteamAPI_Init. False = Steam is not available.
  virtual bool Init() = 0;
  // UI thread. Each may be null when the backend lacks that interface.
  virtual ISteamUser* User() = 0;
  virtual ISteamUserStats* UserStats() = 0;
  virtual ISteamUtils* Utils() = 0;
  virtual ISteamRemoteStorage* RemoteStorage() = 0;
  // Any thread, async-signal-safe.
  virtual void WriteMiniDump(uint32 code, void* exceptionInfo, uint32 buildId) = 0;
};

// Tests: make the accessors answer this backend's interfaces right away (as if it had
// started), and SteamAPI_Init call its Init(). nullptr restores the normal choice.
// Not thread-safe; call before other threads use Steam.
void SetBackendForTesting(Backend* backend);

}  // namespace quorel::steam
