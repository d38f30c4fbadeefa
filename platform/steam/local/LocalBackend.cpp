/*
 * Emulates Steam achievements, stats requests and backend start-up with plain files under one root
 * folder. Construction reads the definitions once, which fixes the index of each achievement, and
 * then maps the unlocked list onto those indexes. A stats request only books a timed entry in a
 * shared call table that the caller polls; the achievement state is already loaded by then.
 * Setting an achievement changes memory alone, and StoreStats either merges it into the file or
 * rolls it back. Without a root the built-in definitions still apply, but every store fails.
 */
#include "LocalBackend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "../Diagnostics.h"
#include "FileOps.h"
#include "steam_default_achievements.h"

namespace quorel::steam {
namespace {

constexpr const char* kDefinitionsFile = "achievements.txt";
constexpr const char* kUnlockedFile = "achievements-unlocked.txt";
constexpr const char* kUnlockedLockFile = "achievements-unlocked.lock";
constexpr std::size_t kMaxListBytes = kMaxAchievementListBytes;

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// A decimal integer in [low, high] from the environment; nullopt when unset or malformed
// (reported).
std::optional<long long> IntegerEnv(const char* name, long long low, long long high) {
  const char* text = NonEmptyEnv(name);
  if (text == nullptr) return std::nullopt;
  // strtoll reports overflow through errno and never clears it, so a value left by an earlier call
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // Text such as "200ms" stops the parse at 'm' and is refused. Text of blanks alone is refused
  // too, because end then stays at its first character.
  if (errno != 0 || *end != '\0' || value < low || value > high) {
    Diagnose(std::string("ignoring ") + name + "=\"" + text + "\" (not an integer from " +
             std::to_string(low) + " to " + std::to_string(high) + ")");
    return std::nullopt;
  }
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Steam's API names: letters, digits and underscores. Anything else (a quote, a blank)
// would break the lists the system builds from the names.
bool IsApiName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// The definitions that are API names; each other one is reported and left out.
std::vector<std::string> DefinedNames(std::string_view list, std::string_view source) {
  std::vector<std::string> names;
  for (std::string& name : ParseAchievementList(list)) {
    if (IsApiName(name)) {
      names.push_back(std::move(name));
    } else {
      Diagnose(std::string(source) + ": refusing the achievement \"" + name +
               "\" (API names are letters, digits and underscores)");
    }
  }
  return names;
}

}  // namespace

LocalSettings LocalSettings::FromEnvironment() {
  LocalSettings settings;
  settings.root = LocalRootFromEnvironment();
  // A delay of 0 is kept, since the test asks whether a value is present, not whether it is
  // nonzero; the call is then due at once.
  if (auto delay = IntegerEnv("QUOREL_STEAM_STATS_DELAY_MS", 0, 86400000)) {
    settings.statsDelay = std::chrono::milliseconds(*delay);
  }
  // The range admits -1 so that it passes without a diagnostic; the comparison then leaves
  // statsFailure unset, as if the variable were absent.
  if (auto failure = IntegerEnv("QUOREL_STEAM_STATS_FAIL", -1, 1000000);
      failure && *failure != k_ESteamAPICallFailureNone) {
    settings.statsFailure = int(*failure);
  }
  return settings;
}

// The set holds views into the caller's text, so only the names kept are copied. "A\r\n\nB\nA"
// yields A, B, in order of first appearance.
std::vector<std::string> ParseAchievementList(std::string_view text) {
  std::vector<std::string> names;
  std::set<std::string_view> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    // The last line may lack a newline: end is then npos, and end + 1 would wrap to 0 and never
    // shorten the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || !seen.insert(line).second) continue;
    names.emplace_back(line);
  }
  return names;
}

std::string_view DefaultAchievementList() {
  return std::string_view(reinterpret_cast<const char*>(kDefaultAchievementsData),
                          sizeof kDefaultAchievementsData - 1);
}

// Handles count up from 1 and the map is ordered by handle, so begin() is the oldest call.
// Completed calls stay in the table until pushed out by newer ones; a dropped handle then reads as
// not completed, with an invalid-handle reason.
SteamAPICall_t LocalUtils::StartCall(std::chrono::milliseconds delay, std::optional<int> failure) {
  while (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin());
  const SteamAPICall_t call = nextCall_++;
  calls_[call] = Call{std::chrono::steady_clock::now() + delay, failure};
  return call;
}

void LocalUtils::SetOverlayNotificationPosition(ENotificationPosition position) {
  overlayPosition_ = position;
}

// For an unknown handle *failed is left unwritten. Asking does not remove the entry, so the answer
// can be fetched repeatedly.
bool LocalUtils::IsAPICallCompleted(SteamAPICall_t call, bool* failed) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return false;
  const bool completed = std::chrono::steady_clock::now() >= found->second.due;
  if (failed != nullptr) *failed = completed && found->second.failure.has_value();
  return completed;
}

ESteamAPICallFailure LocalUtils::GetAPICallFailureReason(SteamAPICall_t call) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return k_ESteamAPICallFailureInvalidHandle;
  // A planned failure stays hidden until the call is due, in step with IsAPICallCompleted.
  if (std::chrono::steady_clock::now() < found->second.due || !found->second.failure) {
    return k_ESteamAPICallFailureNone;
  }
  return static_cast<ESteamAPICallFailure>(*found->second.failure);
}

LocalUserStats::LocalUserStats(const LocalSettings& settings, LocalUtils& utils)
    : root_(settings.root),
      statsDelay_(settings.statsDelay),
      statsFailure_(settings.statsFailure),
      utils_(utils) {
  std::optional<std::string> definitions;
  if (!root_.empty()) {
    FileError error;
    definitions = ReadWholeFile(root_, kDefinitionsFile, kMaxListBytes, &error);
    if (!definitions && !error.missing) {
      Diagnose("cannot read the achievement list " + error.Text() +
               "; the build's achievement list applies");
    }
  }
  // A definitions file that was read but holds no valid name gives zero achievements, not the
  // built-in list.
  names_ = definitions ? DefinedNames(*definitions, (root_ / kDefinitionsFile).string())
                       : DefinedNames(DefaultAchievementList(), "the build's achievement list");
  // names_ must be final here: both vectors run parallel to it, and ReadUnlocked sizes its result
  // by it.
  unlocked_.assign(names_.size(), false);
  stored_ = unlocked_;
  if (root_.empty()) return;
  if (std::optional<std::vector<bool>> held = ReadUnlocked()) {
    unlocked_ = *held;
    stored_ = *held;
  }
}

std::optional<std::vector<bool>> LocalUserStats::ReadUnlocked() const {
  FileError error;
  const std::optional<std::string> text =
      ReadWholeFile(root_, kUnlockedFile, kMaxListBytes, &error);
  std::vector<bool> held(names_.size(), false);
  if (!text) {
    if (error.missing) return held;
    // What cannot be read may hold every unlock so far: it is left as it is.
    Diagnose("cannot read the unlocked achievements " + error.Text() +
             "; the file is not overwritten and no unlock is stored until it can be read");
    return std::nullopt;
  }
  for (const std::string& name : ParseAchievementList(*text)) {
    const long index = IndexOf(name.c_str());
    if (index >= 0) held[std::size_t(index)] = true;
  }
  return held;
}

// The null check comes first because comparing a std::string with a null pointer is undefined. The
// match is exact, including case.
long LocalUserStats::IndexOf(const char* name) const {
  if (name == nullptr) return -1;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return long(i);
  }
  return -1;
}

SteamAPICall_t LocalUserStats::RequestUserStats(CSteamID) {
  return utils_.StartCall(statsDelay_, statsFailure_);
}

uint32 LocalUserStats::GetNumAchievements() {
  return uint32(names_.size());
}

// The pointer stays valid as long as this object, because names_ does not change after
// construction.
const char* LocalUserStats::GetAchievementName(uint32 index) {
  return index < names_.size() ? names_[index].c_str() : nullptr;
}

bool LocalUserStats::GetAchievement(const char* name, bool* achieved) {
  const long index = IndexOf(name);
  if (index < 0 || achieved == nullptr) return false;
  *achieved = unlocked_[std::size_t(index)];
  return true;
}

bool LocalUserStats::SetAchievement(const char* name) {
  const long index = IndexOf(name);
  if (index < 0) return false;
  unlocked_[std::size_t(index)] = true;
  return true;
}

bool LocalUserStats::StoreStats() {
  // An unlock that is not stored is taken back, so the list never shows what the next start
  // would not.
  const auto fail = [this] {
    unlocked_ = stored_;
    return false;
  };
  if (root_.empty()) return fail();
  // Another instance may have stored its unlocks since this one read the list: the file is
  // read again under the lock and only ever gains names.
  FileError error;
  // The lock object lives until the function returns, so the read, the merge and the write all
  // happen under it.
  const FileLock lock = FileLock::Acquire(root_, kUnlockedLockFile, &error);
  if (!lock.Held()) {
    Diagnose("cannot store the unlocked achievements: cannot lock " + error.Text());
    return fail();
  }
  const std::optional<std::vector<bool>> onDisk = ReadUnlocked();
  if (!onDisk) return fail();
  std::vector<bool> merged = *onDisk;
  std::string text;
  // With A, B and C defined, A on disk and B unlocked here, merged becomes A and B, and the file
  // text "A\nB\n".
  for (std::size_t i = 0; i < names_.size(); ++i) {
    merged[i] = merged[i] || unlocked_[i];
    if (merged[i]) text += names_[i] + "\n";
  }
  if (!WriteFileAtomically(root_, kUnlockedFile, text, &error)) {
    Diagnose("cannot store the unlocked achievements " + error.Text());
    // Set before the rollback so that it lands on the fresh read: with A on disk and B unlocked
    // here, A is held afterwards and B is not.
    stored_ = *onDisk;
    return fail();
  }
  unlocked_ = merged;
  stored_ = merged;
  return true;
}

// The parameter is moved from first, so the other members take settings_. They initialize in
// declaration order, so settings_ and utils_ must stay declared ahead of userStats_, which keeps a
// reference to utils_.
LocalBackend::LocalBackend(LocalSettings settings)
    : settings_(std::move(settings)),
      userStats_(settings_, utils_),
      remoteStorage_(settings_.root) {}

bool LocalBackend::Init() {
  if (settings_.root.empty()) {
    Diagnose("local emulation has no folder (set QUOREL_STEAM_DIR or HOME); nothing is saved");
  } else {
    Diagnose("local emulation in " + settings_.root.string());
    // What writes killed before their rename left behind (in the cloud folders, and in the
    // root for the unlocked list).
    SweepTemporaryFiles(settings_.root / kCloudFolder, true);
    SweepTemporaryFiles(settings_.root, false);
  }
  CrashReports().Prepare(settings_.root);
  return true;
}

// Uses no member of this backend, so a call from another thread does not touch its UI-thread
// state.
void LocalBackend::WriteMiniDump(uint32 code, void* exceptionInfo, uint32 buildId) {
  CrashReports().Write(code, exceptionInfo, buildId);
}

}  // namespace quorel::steam
