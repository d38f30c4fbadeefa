// A shared library opened at run time, and its exported functions looked up by name.
// UI thread.
#pragma once

#include <string>

namespace quorel::steam {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // The library stays loaded until the process ends: the Steam client library runs threads
  // of its own and cannot be unloaded safely.
  ~DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Opens the library at a path, or by bare file name through the system's search path.
  // False (with the system's reason in *error) when it cannot be loaded.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return handle_ != nullptr; }

  // The exported function of that name, or null.
  template <class Function>
  Function Find(const char* name) const {
    static_assert(sizeof(Function) == sizeof(void*));
    return reinterpret_cast<Function>(FindSymbol(name));
  }

 private:
  using AnyFunction = void (*)();
  AnyFunction FindSymbol(const char* name) const;

  void* handle_ = nullptr;
};

}  // namespace quorel::steam
