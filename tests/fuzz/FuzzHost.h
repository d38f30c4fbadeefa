// What the system-level fuzz targets share: a fresh temporary folder holding the local
// Steam backend's root, a shell that opens nothing, and a walk that finds any file written
// outside the places the program may write to (there, or in the working directory).
//
// Threads: the fuzzer's thread, which is the runtime's UI thread.
#pragma once

#include <windows.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "client/ShellOpener.h"

namespace quorel::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    __builtin_trap();
  }
}

inline HINSTANCE WINAPI OpenNothing(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  return reinterpret_cast<HINSTANCE>(INT_PTR{42});
}

// The folder every run writes to: <temp>/quorel-fuzz-XXXXXX, with the Steam root steam/
// inside it. Made once per process; the local backend is chosen, its stats request
// completes at once, and links open nothing.
class FuzzFolder {
 public:
  FuzzFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorel-fuzz-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    base_ = pattern;
    root_ = base_ / "steam";
    workingDir_ = std::filesystem::current_path();
    workingDirNames_ = NamesIn(workingDir_);
    ::setenv("QUOREL_STEAM", "local", 1);
    ::setenv("QUOREL_STEAM_DIR", root_.c_str(), 1);
    ::setenv("QUOREL_STEAM_STATS_DELAY_MS", "0", 1);
    SetShellExecuteForTesting(&OpenNothing);
  }
  ~FuzzFolder() {
    std::error_code error;
    std::filesystem::remove_all(base_, error);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path cloud() const { return root_ / "cloud"; }

  // Empties the Steam root, so every input starts from nothing stored.
  void Reset() const {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  // Traps on a new name in the working directory, on anything in the folder but the Steam root, its
  // cloud folder and what is in it, and the unlocked-achievements list and its lock; and on a
  // temporary file left in the cloud.
  void CheckNothingOutsideTheCloud() const {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(base_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::filesystem::path& path = it->path();
      const std::filesystem::path relative = path.lexically_relative(base_);
      auto part = relative.begin();
      const bool inRoot = part != relative.end() && *part == "steam";
      const bool rootItself = inRoot && ++part == relative.end();
      const bool inCloud = !rootItself && *part == "cloud";
      const bool unlockedList =
          !rootItself &&
          (*part == "achievements-unlocked.txt" || *part == "achievements-unlocked.lock") &&
          ++part == relative.end();
      if (rootItself || unlockedList) continue;
      if (!inRoot || !inCloud) {
        std::fprintf(stderr, "written outside the cloud folder: %s\n", path.c_str());
        __builtin_trap();
      }
      if (path.filename().string().rfind('.', 0) == 0) {
        std::fprintf(stderr, "temporary file left in the cloud folder: %s\n", path.c_str());
        __builtin_trap();
      }
    }
    for (const std::string& name : NamesIn(workingDir_)) {
      if (workingDirNames_.count(name) == 0) {
        std::fprintf(stderr, "written to the working directory: %s\n", name.c_str());
        __builtin_trap();
      }
    }
  }

 private:
  static std::set<std::string> NamesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir, error);
         it != std::filesystem::directory_iterator(); it.increment(error)) {
      names.insert(it->path().filename().string());
    }
    return names;
  }

  std::filesystem::path workingDir_;
  std::set<std::string> workingDirNames_;
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace quorel::fuzz
