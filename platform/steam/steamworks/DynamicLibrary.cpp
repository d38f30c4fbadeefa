#include "DynamicLibrary.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quorel::steam {

bool DynamicLibrary::Open(const std::string& path, std::string* error) {
#if defined(_WIN32)
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? std::size_t(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
  handle_ = LoadLibraryW(wide.c_str());
  if (handle_ == nullptr && error != nullptr) {
    *error = path + ": LoadLibrary error " + std::to_string(GetLastError());
  }
#else
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr && error != nullptr) {
    const char* reason = ::dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
#endif
  return handle_ != nullptr;
}

DynamicLibrary::AnyFunction DynamicLibrary::FindSymbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
#else
  void* symbol = ::dlsym(handle_, name);
#endif
  // Object and function pointers have the same size and representation on every
  // platform this builds for; copying the bits avoids a cast the language leaves open.
  AnyFunction function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

}  // namespace quorel::steam
