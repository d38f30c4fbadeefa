// The game's data folder on Windows: QUOREL_STEAM_DIR, else the game's folder
// in the user's local application-data folder (not roaming: the program's files
// belong to this machine, as Steam's own cache does; Steam Cloud carries the saves): LOCALAPPDATA,
// or the shell's known folder when the environment names none.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "identity/GameIdentity.h"

namespace quorel::identity {
namespace {

// The wide environment, so any folder name survives. Null when unset or empty.
const wchar_t* NonEmptyEnv(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr && value[0] != L'\0' ? value : nullptr;
}

// The shell's own answer, for an environment that does not name the folder. It binds
// SHGetKnownFolderPath here, so the shell library is loaded only then.
std::filesystem::path KnownLocalAppData() {
  using KnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  FARPROC found = shell ? GetProcAddress(shell, "SHGetKnownFolderPath") : nullptr;
  if (!found) return {};
  KnownFolderPath knownFolderPath = nullptr;
  static_assert(sizeof knownFolderPath == sizeof found);
  std::memcpy(&knownFolderPath, &found, sizeof knownFolderPath);
  PWSTR folder = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(knownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) &&
      folder != nullptr) {
    path = folder;
  }
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::filesystem::path DataFolderFromEnvironment() {
  if (const wchar_t* dir = NonEmptyEnv(L"QUOREL_STEAM_DIR")) return dir;
  // Every process asks at start-up (the crash reports are prepared before main), and the
  // shell library is not to be loaded for that: Windows gives each session the folder in
  // LOCALAPPDATA, from the same setting the shell reads.
  std::filesystem::path folder;
  if (const wchar_t* local = NonEmptyEnv(L"LOCALAPPDATA")) folder = local;
  if (!folder.is_absolute()) folder = KnownLocalAppData();
  if (folder.empty()) return {};
  // The name is plain ASCII (the build refuses any other), so it widens byte by byte.
  const std::string_view name = Game().dataFolder;
  return folder / std::wstring(name.begin(), name.end());
}

}  // namespace quorel::identity
