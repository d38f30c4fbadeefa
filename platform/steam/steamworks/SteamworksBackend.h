// The Steam client library, bound at run time: every function is looked up by its exported
// name, so the build needs no Steam file and runs without one.
//
// Conventions of the library that the binding relies on:
//   - start-up is SteamAPI_InitFlat(char[1024]) in current libraries, else
//     SteamInternal_SteamAPI_Init(versions, char[1024]); both answer an int, 0 = started,
//     1 = failed, 2 = no Steam client, 3 = version mismatch, and fill the message. Older
//     libraries offer SteamAPI_InitSafe or SteamAPI_Init instead, which answer a bool,
//     true = started: the opposite convention.
//   - each interface comes from an accessor SteamAPI_Steam<Name>_v<NNN>() answering the
//     interface's self pointer; its methods are SteamAPI_ISteam<Name>_<Method>(self, ...).
//   - C++ bool results and bool* out-parameters are one byte; only that byte is read, and
//     out-parameters point at one-byte storage.
// An interface whose accessor or any method is missing is absent (its accessor answers
// null); a library without a start-up function does not start.
//
// Threads: as the Steam layer's interfaces (UI thread; WriteMiniDump any thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../local/CrashReport.h"
#include "DynamicLibrary.h"
#include "steam/steam_backend.h"

namespace quorel::steam {

class SteamworksBackend final : public Backend {
 public:
  // Each candidate is a path or a bare file name (looked up on the system's search path);
  // Init loads the first that opens.
  explicit SteamworksBackend(std::vector<std::string> libraryCandidates);
  ~SteamworksBackend() override;

  // Loads the library, starts it and binds the interfaces. False (with a diagnostic line
  // giving the library's own reason) when the library is missing or does not start.
  bool Init() override;
  ISteamUser* User() override { return user_.get(); }
  ISteamUserStats* UserStats() override { return userStats_.get(); }
  ISteamUtils* Utils() override { return utils_.get(); }
  ISteamRemoteStorage* RemoteStorage() override { return remoteStorage_.get(); }
  // Through the library's SteamAPI_WriteMiniDump; a library without it gets the layer's
  // local crash report instead (CrashReports()), so a crash is never lost.
  void WriteMiniDump(uint32 code, void* exceptionInfo, uint32 buildId) override;

 private:
  bool Start();
  void BindInterfaces();

  std::vector<std::string> candidates_;
  DynamicLibrary library_;
  std::unique_ptr<ISteamUser> user_;
  std::unique_ptr<ISteamUserStats> userStats_;
  std::unique_ptr<ISteamUtils> utils_;
  std::unique_ptr<ISteamRemoteStorage> remoteStorage_;
  void (*writeMiniDump_)(uint32, void*, uint32) = nullptr;
};

// The backend over the library at exactly this path (tests load their own libraries).
std::unique_ptr<SteamworksBackend> MakeSteamworksBackend(const std::string& libraryPath);

}  // namespace quorel::steam
