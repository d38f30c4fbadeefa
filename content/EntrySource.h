// Where the scheme's entries come from: the archive in the executable's
// resources, or (for a game's developer) a folder of loose files.
//
// Threads: Open runs on the runtime's IO threads, several requests side by
// side; a source is never changed once made.
#pragma once

#include <string>

#include "runtime/Runtime.h"

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // The bytes of the entry `name` ("/" between folders, looked up in any
  // letter case), or null when there is no such entry: no such name, a
  // folder, an empty file. A source that cannot be read at all says so on
  // a diagnostic line of its own.
  virtual CefRefPtr<CefStreamReader> Open(const std::string& name) const = 0;
};
