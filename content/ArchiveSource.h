// The game's archive in the executable's resources (type 256, id 1000), read
// anew for every request.
//
// Threads: any; each call loads the archive anew from the image, in place.
#pragma once

#include "content/EntrySource.h"

class ArchiveSource : public EntrySource {
 public:
  CefRefPtr<CefStreamReader> Open(const std::string& name) const override;
};
