// Start-up and accessors of the Steam layer.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "BackendSelection.h"
#include "Diagnostics.h"
#include "local/CrashReport.h"
#include "local/LocalBackend.h"
#include "steam/steam_api.h"
#include "steam/steam_backend.h"
#include "steam/steam_crash_reports.h"

CSteamID::CSteamID() : id_(0) {}
CSteamID::CSteamID(uint64 id) : id_(id) {}
uint64 CSteamID::ConvertToUint64() const {
  return id_;
}
bool CSteamID::operator==(const CSteamID& other) const {
  return id_ == other.id_;
}

namespace quorel::steam {
namespace {

Backend* testBackend = nullptr;
// The backend whose interfaces the accessors answer. Atomic because a crash handler on any
// thread reads it.
std::atomic<Backend*> activeBackend{nullptr};

// The backend SteamAPI_Init chose; a later SteamAPI_Init (which tests make) replaces it.
// It goes at exit, after the accessors and the crash reports have stopped answering it.
class OwnedBackend {
 public:
  ~OwnedBackend() { Reset(nullptr); }
  Backend* get() const { return backend_.get(); }
  // Main thread. The accessors stop answering the old backend before it goes.
  void Reset(std::unique_ptr<Backend> backend) {
    Backend* old = backend_.get();
    activeBackend.compare_exchange_strong(old, nullptr, std::memory_order_acq_rel);
    backend_ = std::move(backend);
  }

 private:
  std::unique_ptr<Backend> backend_;
};
OwnedBackend ownedBackend;

Backend* Active() {
  return activeBackend.load(std::memory_order_acquire);
}

}  // namespace

void PrepareCrashReports() {
  CrashReports().Prepare(LocalRootFromEnvironment());
}

void SetBackendForTesting(Backend* backend) {
  testBackend = backend;
  activeBackend.store(backend != nullptr ? backend : ownedBackend.get(), std::memory_order_release);
}

}  // namespace quorel::steam

using quorel::steam::activeBackend;

bool SteamAPI_Init() {
  namespace qs = quorel::steam;
  if (qs::testBackend != nullptr) {
    const bool started = qs::testBackend->Init();
    activeBackend.store(started ? qs::testBackend : nullptr, std::memory_order_release);
    return started;
  }
  // Called again (tests do), start-up chooses afresh; the previous backend goes away first
  // so that no accessor can answer it any more.
  activeBackend.store(nullptr, std::memory_order_release);
  qs::ownedBackend.Reset(nullptr);
  // For every outcome, Steam off and a failed start included.
  qs::PrepareCrashReports();

  const std::filesystem::path executableDir = qs::ExecutableDirectory();
  const qs::BackendKind kind = qs::SelectBackend(std::getenv("QUOREL_STEAM"), executableDir);
  std::unique_ptr<qs::Backend> backend = qs::MakeBackend(kind, executableDir);
  if (backend == nullptr) {
    qs::Diagnose("off; Steam is not available");
    return false;
  }
  if (!backend->Init()) return false;
  qs::ownedBackend.Reset(std::move(backend));
  activeBackend.store(qs::ownedBackend.get(), std::memory_order_release);
  return true;
}

void SteamAPI_WriteMiniDump(uint32 exceptionCode, void* exceptionInfo, uint32 buildId) {
  if (quorel::steam::Backend* backend = quorel::steam::Active()) {
    backend->WriteMiniDump(exceptionCode, exceptionInfo, buildId);
    return;
  }
  quorel::steam::CrashReports().Write(exceptionCode, exceptionInfo, buildId);
}

ISteamUser* SteamUser() {
  quorel::steam::Backend* backend = quorel::steam::Active();
  return backend != nullptr ? backend->User() : nullptr;
}

ISteamUserStats* SteamUserStats() {
  quorel::steam::Backend* backend = quorel::steam::Active();
  return backend != nullptr ? backend->UserStats() : nullptr;
}

ISteamUtils* SteamUtils() {
  quorel::steam::Backend* backend = quorel::steam::Active();
  return backend != nullptr ? backend->Utils() : nullptr;
}

ISteamRemoteStorage* SteamRemoteStorage() {
  quorel::steam::Backend* backend = quorel::steam::Active();
  return backend != nullptr ? backend->RemoteStorage() : nullptr;
}
