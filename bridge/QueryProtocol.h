// The words of the page's query protocol: command prefixes and the fixed
// failure answers.
#pragma once

namespace query {

// The closing blank belongs to the prefix. Handlers cut sizeof - 1 characters, so "StorageGet abc"
// leaves the key "abc"; that arithmetic needs arrays, not pointers.
constexpr char kStorageGet[] = "StorageGet ";
constexpr char kStorageSet[] = "StorageSet ";
constexpr char kStorageRemove[] = "StorageRemove ";
// The blank is required here too: a bare "GetAchieved" matches no command, and OnQuery returns
// false.
constexpr char kGetAchieved[] = "GetAchieved ";
constexpr char kAchieve[] = "Achieve ";

constexpr char kLogPrefix[] = "OnQuery ";

// A code alone does not identify a failure, since several share 1 or 2; the text tells them apart.
struct Failure {
  int code;
  const char* text;
};

constexpr Failure kSteamNotAvailable{0, "Steam not available"};
constexpr Failure kEmptyOrNotFound{1, "Empty file or not found"};
constexpr Failure kFileReadFailed{2, "Steam FileRead failed; check the logs"};
constexpr Failure kNoBlank{1, "Invalid query string; couldn't find a ' ' character"};
constexpr Failure kFileWriteFailed{2, "Steam FileWrite failed; check the logs"};
constexpr Failure kFileDeleteFailed{2, "Steam FileDelete failed; check the logs"};
constexpr Failure kRestarted{1, "Restarted achievement request. Call again later."};
constexpr Failure kWaiting{1, "Waiting for achievements. Call again later."};
// Kept apart from Failure because GetAchieved appends the reason number to the text at run time.
constexpr int kLoadFailedCode = 2;
constexpr char kLoadFailedText[] = "Failed to load achievements, steam error ";
constexpr Failure kSetAchievementFailed{1, "Steam SetAchievement failed; check the logs"};

}  // namespace query
