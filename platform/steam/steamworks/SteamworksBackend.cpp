/*
 * Opens the Steam client library, starts it and puts its flat C functions behind the ISteam
 * interfaces. Init sets the order: a candidate is opened, then started, and only then are the
 * interfaces bound, because the accessors are called on a started library. One Binder serves the
 * four interfaces in turn, and a gap in one leaves that interface null with a diagnostic line
 * while Init still succeeds. After that, a wrapper method forwards through its stored function
 * pointer, adding the self pointer and turning one-byte answers into bool.
 */
#include "SteamworksBackend.h"

#include <cstring>
#include <utility>

#include "../Diagnostics.h"
#include "../local/LocalBackend.h"

namespace quorel::steam {
namespace {

using Self = void*;
using Byte = std::uint8_t;  // how a C++ bool crosses the library boundary

// Start passes no length to the library along with its buffer, so a smaller array there could be
// overrun.
constexpr std::size_t kErrMsgBytes = 1024;  // the library's SteamErrMsg

// Looks functions up and remembers the first one that is missing.
class Binder {
 public:
  explicit Binder(const DynamicLibrary& library) : library_(library) {}

  // Function has to match the exported signature exactly: the lookup goes by name alone, so a
  // wrong type still compiles and binds.
  template <class Function>
  Function Bind(const char* name) {
    Function function = library_.Find<Function>(name);
    // Later gaps leave the first name in place, so the diagnostic line names one function even
    // when several are missing.
    if (function == nullptr && missing_.empty()) missing_ = name;
    return function;
  }

  // Calls the first accessor that is exported, newest first; null when none is or the
  // accessor answers null.
  Self Accessor(std::initializer_list<const char*> names) {
    // With {"..._v023", "..._v021"}, a library that exports just v021 is asked for v023, then
    // answers through v021. The first export found decides: if it answers null, the older ones are
    // not tried.
    for (const char* name : names) {
      if (auto accessor = library_.Find<Self (*)()>(name)) {
        Self self = accessor();
        if (self == nullptr && missing_.empty()) missing_ = std::string(name) + " (answered null)";
        return self;
      }
    }
    // No accessor was found, so the newest name is reported. The list must hold at least one name
    // for this read to be valid.
    if (missing_.empty()) missing_ = *names.begin();
    return nullptr;
  }

  // Ends one interface's round of lookups. Clearing the name lets the same Binder start the next
  // interface with a clean slate; without that, one gap would make the following interfaces absent
  // too.
  bool Complete(const char* interfaceName) {
    if (missing_.empty()) return true;
    Diagnose(std::string(interfaceName) + " absent: the library lacks " + missing_);
    missing_.clear();
    return false;
  }

 private:
  // Held by reference, so a Binder must not outlive the library object it was given.
  const DynamicLibrary& library_;
  std::string missing_;
};

class SteamworksUser final : public ISteamUser {
 public:
  // The object is filled first and judged last. It is handed out only if every lookup succeeded,
  // which is why the methods call their pointers without a null check; otherwise it is destroyed
  // on return.
  static std::unique_ptr<ISteamUser> Bind(Binder& binder) {
    auto user = std::make_unique<SteamworksUser>();
    user->getSteamId_ = binder.Bind<uint64 (*)(Self)>("SteamAPI_ISteamUser_GetSteamID");
    user->self_ = binder.Accessor({"SteamAPI_SteamUser_v023", "SteamAPI_SteamUser_v021"});
    return binder.Complete("ISteamUser") ? std::move(user) : nullptr;
  }

  CSteamID GetSteamID() override { return CSteamID(getSteamId_(self_)); }

 private:
  // Belongs to the library; the wrapper passes it back as the first argument and does not free it.
  Self self_ = nullptr;
  uint64 (*getSteamId_)(Self) = nullptr;
};

class SteamworksUserStats final : public ISteamUserStats {
 public:
  static std::unique_ptr<ISteamUserStats> Bind(Binder& binder) {
    auto stats = std::make_unique<SteamworksUserStats>();
    stats->requestUserStats_ =
        binder.Bind<uint64 (*)(Self, uint64)>("SteamAPI_ISteamUserStats_RequestUserStats");
    stats->getNumAchievements_ =
        binder.Bind<uint32 (*)(Self)>("SteamAPI_ISteamUserStats_GetNumAchievements");
    stats->getAchievementName_ =
        binder.Bind<const char* (*)(Self, uint32)>("SteamAPI_ISteamUserStats_GetAchievementName");
    stats->getAchievement_ =
        binder.Bind<Byte (*)(Self, const char*, Byte*)>("SteamAPI_ISteamUserStats_GetAchievement");
    stats->setAchievement_ =
        binder.Bind<Byte (*)(Self, const char*)>("SteamAPI_ISteamUserStats_SetAchievement");
    stats->storeStats_ = binder.Bind<Byte (*)(Self)>("SteamAPI_ISteamUserStats_StoreStats");
    stats->self_ =
        binder.Accessor({"SteamAPI_SteamUserStats_v013", "SteamAPI_SteamUserStats_v012"});
    return binder.Complete("ISteamUserStats") ? std::move(stats) : nullptr;
  }

  SteamAPICall_t RequestUserStats(CSteamID user) override {
    return requestUserStats_(self_, user.ConvertToUint64());
  }
  uint32 GetNumAchievements() override { return getNumAchievements_(self_); }
  // The index is passed on unchecked, and the library's own pointer is returned without a copy.
  const char* GetAchievementName(uint32 index) override {
    return getAchievementName_(self_, index);
  }
  bool GetAchievement(const char* name, bool* achieved) override {
    // The byte is read into a local first, so *achieved keeps its old value when the call fails.
    if (name == nullptr || achieved == nullptr) return false;
    Byte held = 0;
    if (getAchievement_(self_, name, &held) == 0) return false;
    *achieved = held != 0;
    return true;
  }
  bool SetAchievement(const char* name) override {
    return name != nullptr && setAchievement_(self_, name) != 0;
  }
  bool StoreStats() override { return storeStats_(self_) != 0; }

 private:
  Self self_ = nullptr;
  uint64 (*requestUserStats_)(Self, uint64) = nullptr;
  uint32 (*getNumAchievements_)(Self) = nullptr;
  const char* (*getAchievementName_)(Self, uint32) = nullptr;
  Byte (*getAchievement_)(Self, const char*, Byte*) = nullptr;
  Byte (*setAchievement_)(Self, const char*) = nullptr;
  Byte (*storeStats_)(Self) = nullptr;
};

class SteamworksUtils final : public ISteamUtils {
 public:
  // Same pattern as SteamworksUser::Bind: look up, then let Complete decide.
  static std::unique_ptr<ISteamUtils> Bind(Binder& binder) {
    auto utils = std::make_unique<SteamworksUtils>();
    utils->setOverlayNotificationPosition_ =
        binder.Bind<void (*)(Self, int)>("SteamAPI_ISteamUtils_SetOverlayNotificationPosition");
    utils->isAPICallCompleted_ =
        binder.Bind<Byte (*)(Self, uint64, Byte*)>("SteamAPI_ISteamUtils_IsAPICallCompleted");
    utils->getAPICallFailureReason_ =
        binder.Bind<int (*)(Self, uint64)>("SteamAPI_ISteamUtils_GetAPICallFailureReason");
    utils->self_ = binder.Accessor({"SteamAPI_SteamUtils_v011", "SteamAPI_SteamUtils_v010"});
    return binder.Complete("ISteamUtils") ? std::move(utils) : nullptr;
  }

  void SetOverlayNotificationPosition(ENotificationPosition position) override {
    setOverlayNotificationPosition_(self_, int(position));
  }
  bool IsAPICallCompleted(SteamAPICall_t call, bool* failed) override {
    // The library writes a single byte here; a local Byte also lets callers pass null for failed.
    // When failed is given, it is set even if the call has not completed yet.
    Byte callFailed = 0;
    const bool completed = isAPICallCompleted_(self_, call, &callFailed) != 0;
    if (failed != nullptr) *failed = callFailed != 0;
    return completed;
  }
  ESteamAPICallFailure GetAPICallFailureReason(SteamAPICall_t call) override {
    // The number is cast as it comes, so a value outside the enum's named ones reaches the caller.
    return static_cast<ESteamAPICallFailure>(getAPICallFailureReason_(self_, call));
  }

 private:
  Self self_ = nullptr;
  void (*setOverlayNotificationPosition_)(Self, int) = nullptr;
  Byte (*isAPICallCompleted_)(Self, uint64, Byte*) = nullptr;
  int (*getAPICallFailureReason_)(Self, uint64) = nullptr;
};

class SteamworksRemoteStorage final : public ISteamRemoteStorage {
 public:
  static std::unique_ptr<ISteamRemoteStorage> Bind(Binder& binder) {
    auto storage = std::make_unique<SteamworksRemoteStorage>();
    storage->fileWrite_ = binder.Bind<Byte (*)(Self, const char*, const void*, int32)>(
        "SteamAPI_ISteamRemoteStorage_FileWrite");
    storage->fileRead_ = binder.Bind<int32 (*)(Self, const char*, void*, int32)>(
        "SteamAPI_ISteamRemoteStorage_FileRead");
    storage->fileDelete_ =
        binder.Bind<Byte (*)(Self, const char*)>("SteamAPI_ISteamRemoteStorage_FileDelete");
    storage->getFileSize_ =
        binder.Bind<int32 (*)(Self, const char*)>("SteamAPI_ISteamRemoteStorage_GetFileSize");
    storage->self_ =
        binder.Accessor({"SteamAPI_SteamRemoteStorage_v016", "SteamAPI_SteamRemoteStorage_v014"});
    return binder.Complete("ISteamRemoteStorage") ? std::move(storage) : nullptr;
  }

  // Bad arguments stop here: the library is not known to check them.
  bool FileWrite(const char* name, const void* data, int32 size) override {
    // A null pointer is accepted with size 0, so an empty file can be written without a buffer.
    if (name == nullptr || size < 0 || (data == nullptr && size > 0)) return false;
    return fileWrite_(self_, name, data, size) != 0;
  }
  int32 FileRead(const char* name, void* data, int32 size) override {
    if (name == nullptr || data == nullptr || size <= 0) return 0;
    const int32 read = fileRead_(self_, name, data, size);
    // A count outside 1..size is reported as nothing read: with size 100, answers of -1 or 120
    // both become 0. Callers can therefore use the result as a length within their buffer.
    return read > 0 && read <= size ? read : 0;
  }
  bool FileDelete(const char* name) override {
    return name != nullptr && fileDelete_(self_, name) != 0;
  }
  int32 GetFileSize(const char* name) override {
    if (name == nullptr) return 0;
    const int32 size = getFileSize_(self_, name);
    // Negative answers become 0, so a size of 0 does not tell an empty file from a failed query.
    return size > 0 ? size : 0;
  }

 private:
  Self self_ = nullptr;
  Byte (*fileWrite_)(Self, const char*, const void*, int32) = nullptr;
  int32 (*fileRead_)(Self, const char*, void*, int32) = nullptr;
  Byte (*fileDelete_)(Self, const char*) = nullptr;
  int32 (*getFileSize_)(Self, const char*) = nullptr;
};

// Words for the non-zero start-up codes; Start returns before reaching this when the code is 0.
const char* InitResultText(int code) {
  switch (code) {
    case 1:
      return "failed";
    case 2:
      return "no Steam client running";
    case 3:
      return "Steam client out of date";
    default:
      return "unknown result";
  }
}

}  // namespace

// Only stores the list; nothing is loaded before Init.
SteamworksBackend::SteamworksBackend(std::vector<std::string> libraryCandidates)
    : candidates_(std::move(libraryCandidates)) {}

SteamworksBackend::~SteamworksBackend() = default;

bool SteamworksBackend::Init() {
  std::string tried;
  for (const std::string& candidate : candidates_) {
    std::string error;
    // The first library that opens ends the search, even if it then fails to start. Reasons from
    // earlier failures are joined with "; " for the diagnostic line.
    if (library_.Open(candidate, &error)) break;
    tried += (tried.empty() ? "" : "; ") + error;
  }
  if (!library_.IsOpen()) {
    Diagnose("Steam client library not loaded (" + tried + "); Steam is not available");
    return false;
  }
  // Must come before BindInterfaces, which calls the accessors.
  if (!Start()) return false;
  BindInterfaces();
  writeMiniDump_ = library_.Find<void (*)(uint32, void*, uint32)>("SteamAPI_WriteMiniDump");
  // The folder is worked out now because building a path allocates, which a crash handler must not
  // do.
  if (writeMiniDump_ == nullptr) CrashReports().Prepare(LocalRootFromEnvironment());
  return true;
}

// Tries the start-up functions from current to older ones, and the first one exported decides the
// outcome.
bool SteamworksBackend::Start() {
  // Zero-filled, so the diagnostic has an empty message if the library writes none.
  char message[kErrMsgBytes] = {};
  int code = -1;
  const char* used = nullptr;
  if (auto initFlat = library_.Find<int (*)(char*)>("SteamAPI_InitFlat")) {
    used = "SteamAPI_InitFlat";
    code = initFlat(message);
  } else if (auto initInternal =
                 library_.Find<int (*)(const char*, char*)>("SteamInternal_SteamAPI_Init")) {
    used = "SteamInternal_SteamAPI_Init";
    code = initInternal("", message);
  } else {
    for (const char* name : {"SteamAPI_InitSafe", "SteamAPI_Init"}) {
      if (auto initBool = library_.Find<Byte (*)()>(name)) {
        // Here non-zero means started, while the int functions above use 0 for that, so this
        // branch returns directly and skips the code check below.
        if (initBool() != 0) return true;
        Diagnose(std::string(name) +
                 " answered false (is the Steam client running, and is steam_appid.txt in "
                 "the working folder when started outside Steam?); Steam is not available");
        return false;
      }
    }
    Diagnose("the Steam client library exports no start-up function; Steam is not available");
    return false;
  }
  if (code == 0) return true;
  // Forces an end to the text before it is read as a C string, in case the library filled the
  // whole buffer.
  message[kErrMsgBytes - 1] = '\0';
  Diagnose(std::string(used) + " failed with code " + std::to_string(code) + " (" +
           InitResultText(code) + "): " + message + "; Steam is not available");
  return false;
}

void SteamworksBackend::BindInterfaces() {
  Binder binder(library_);
  user_ = SteamworksUser::Bind(binder);
  userStats_ = SteamworksUserStats::Bind(binder);
  utils_ = SteamworksUtils::Bind(binder);
  remoteStorage_ = SteamworksRemoteStorage::Bind(binder);
}

// The choice was settled in Init, so a crash needs no symbol lookup here.
void SteamworksBackend::WriteMiniDump(uint32 code, void* exceptionInfo, uint32 buildId) {
  if (writeMiniDump_ != nullptr) {
    writeMiniDump_(code, exceptionInfo, buildId);
  } else {
    CrashReports().Write(code, exceptionInfo, buildId);
  }
}

std::unique_ptr<SteamworksBackend> MakeSteamworksBackend(const std::string& libraryPath) {
  return std::make_unique<SteamworksBackend>(std::vector<std::string>{libraryPath});
}

}  // namespace quorel::steam
