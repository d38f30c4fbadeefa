// Start-up and accessors of the Steam layer.
#include <atomic>
#include <cstdlib>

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

// The backend SteamAPI_Init chose. Never destroyed at exit, because interfaces handed out
// stay in use until then; only a later SteamAPI_Init (which tests make) replaces it.
Backend* ownedBackend = nullptr;
Backend* testBackend = nullptr;
// The backend whose interfaces the accessors answer. Atomic because a crash handler on any
// thread reads it.
std::atomic<Backend*> activeBackend{nullptr};

Backend* Active() {
  return activeBackend.load(std::memory_order_acquire);
}

}  // namespace

void PrepareCrashReports() {
  CrashReports().Prepare(LocalRootFromEnvironment());
}

void SetBackendForTesting(Backend* backend) {
  testBackend = backend;
  activeBackend.store(backend != nullptr ? backend : ownedBackend, std::memory_order_release);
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
  delete qs::ownedBackend;
  qs::ownedBackend = nullptr;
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
  qs::ownedBackend = backend.release();
  activeBackend.store(qs::ownedBackend, std::memory_order_release);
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
