// The local emulation's folder on Windows: QUOREL_STEAM_DIR, else "thornvale"
// in the user's local application-data folder (not roaming: saves of the
// emulation belong to this machine, as Steam's own cache does).
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "LocalBackend.h"

namespace quorel::steam {

std::filesystem::path LocalRootFromEnvironment() {
  // The wide environment, so any folder name survives.
  if (const wchar_t* dir = _wgetenv(L"QUOREL_STEAM_DIR"); dir != nullptr && dir[0] != L'\0') {
    return dir;
  }
  // SHGetKnownFolderPath is bound here, so the shell library is not loaded at start-up
  // when this emulation is not used.
  using KnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  FARPROC found = shell ? GetProcAddress(shell, "SHGetKnownFolderPath") : nullptr;
  if (!found) return {};
  KnownFolderPath knownFolderPath = nullptr;
  static_assert(sizeof knownFolderPath == sizeof found);
  std::memcpy(&knownFolderPath, &found, sizeof knownFolderPath);
  PWSTR folder = nullptr;
  std::filesystem::path root;
  if (SUCCEEDED(knownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) &&
      folder != nullptr) {
    root = std::filesystem::path(folder) / L"thornvale";
  }
  CoTaskMemFree(folder);
  return root;
}

}  // namespace quorel::steam
