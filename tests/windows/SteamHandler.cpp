// A stand-in for the Steam client's handler of steam:// addresses, for the
// shell tests under Wine.
//
//   SteamHandler --register   registers this program as the handler of the
//                             steam: protocol, as the Steam client's installer
//                             does: HKEY_CLASSES_ROOT\steam with "URL Protocol"
//                             and shell\open\command = "this program" "%1"
//                             (Wine's shell reads HKEY_CLASSES_ROOT only: unlike
//                             Windows it does not merge the current user's
//                             HKCU\Software\Classes into it)
//   SteamHandler ADDRESS      appends ADDRESS and a line break to opened.log in
//                             the current folder, as the fake xdg-open does
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool SetValue(const wchar_t* keyPath, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

int Register() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  const std::wstring command = L"\"" + std::wstring(self, length) + L"\" \"%1\"";
  if (!SetValue(L"steam", nullptr, L"URL:steam protocol") ||
      !SetValue(L"steam", L"URL Protocol", L"") ||
      !SetValue(L"steam\\shell\\open\\command", nullptr, command)) {
    std::fprintf(stderr, "SteamHandler: registration failed\n");
    return 1;
  }
  return 0;
}

int Record(const wchar_t* address) {
  FILE* log = _wfopen(L"opened.log", L"ab");
  if (log == nullptr) return 1;
  const int size = WideCharToMultiByte(CP_UTF8, 0, address, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, address, -1, utf8.data(), size, nullptr, nullptr);
  std::fprintf(log, "%s\n", utf8.c_str());
  return std::fclose(log) == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--register") == 0) return Register();
  if (argc == 2) return Record(argv[1]);
  std::fprintf(stderr, "usage: SteamHandler --register | SteamHandler ADDRESS\n");
  return 2;
}
