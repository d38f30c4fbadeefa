// BrowserClient's achievement commands. The stats request made at
// construction is polled here; no Steam callback is ever run.
#include <windows.h>

#include <string>

#include "bridge/QueryProtocol.h"
#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "runtime/Thread.h"

void BrowserClient::Achieve(std::string request, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamUserStats* userStats = SteamUserStats();
  if (!userStats) {
    return callback->Failure(query::kSteamNotAvailable.code, query::kSteamNotAvailable.text);
  }
  const std::string name = request.substr(sizeof(query::kAchieve) - 1);
  // Steam takes the name NUL-terminated: a name holding a NUL byte would unlock the name
  // before it.
  if (name.find('\0') != std::string::npos) {
    OutputDebugStringA("WinQuorel Achieve error: the name holds a NUL byte; not unlocked\n");
    return callback->Failure(query::kSetAchievementFailed.code, query::kSetAchievementFailed.text);
  }
  if (userStats->SetAchievement(name.c_str()) && userStats->StoreStats()) {
    return callback->Success(CefString());
  }
  callback->Failure(query::kSetAchievementFailed.code, query::kSetAchievementFailed.text);
}

void BrowserClient::GetAchieved(CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamUserStats* userStats = SteamUserStats();
  ISteamUser* user = SteamUser();
  ISteamUtils* utils = SteamUtils();
  // The user and utilities interfaces come from the same library; one that is
  // missing is answered like a missing user-stats interface.
  if (!userStats || !user || !utils) {
    return callback->Failure(query::kSteamNotAvailable.code, query::kSteamNotAvailable.text);
  }

  if (statsRequestCall == 0) {
    statsRequestCall = userStats->RequestUserStats(user->GetSteamID());
    return callback->Failure(query::kRestarted.code, query::kRestarted.text);
  }

  bool failed = false;
  if (!utils->IsAPICallCompleted(statsRequestCall, &failed)) {
    return callback->Failure(query::kWaiting.code, query::kWaiting.text);
  }
  if (failed) {
    const int reason = static_cast<int>(utils->GetAPICallFailureReason(statsRequestCall));
    callback->Failure(query::kLoadFailedCode, query::kLoadFailedText + std::to_string(reason));
    statsRequestCall = 0;
    return;
  }

  std::string list = "[";
  bool first = true;
  const uint32 count = userStats->GetNumAchievements();
  for (uint32 index = 0; index < count; ++index) {
    const char* name = userStats->GetAchievementName(index);
    if (!name) continue;
    bool achieved = false;
    if (userStats->GetAchievement(name, &achieved) && achieved) {
      if (!first) list += ",";
      list += "'";
      list += name;
      list += "'";
      first = false;
    }
  }
  list += "]";
  callback->Success(FromUtf8(list));
}
