// A folder of the game's web files served in place of the archive, for the
// game's developer (the switch "game-folder"): the same entry names, looked
// up the way the archive looks them up, read from the disk at every request
// so an edit shows at once.
//
// What the archive's packer would leave out is never served: names with a
// part that begins with "." (dot-files, dot-folders, "." and ".."; even
// where the folder's ".quorelignore" takes one back in), what that file's
// rules leave out, empty files, anything but regular files (devices, pipes),
// folders reached through a link. A request never reaches outside the folder: a name is
// matched against the folder's own listing part by part, never used as a
// path, and a linked file is served only when it lies inside the folder.
//
// Threads: any; the object is never changed once made.
#pragma once

#include <filesystem>
#include <string>

#include "content/EntrySource.h"

class FolderSource : public EntrySource {
 public:
  // A relative folder is taken from the working directory now.
  explicit FolderSource(const std::filesystem::path& folder);

  // Why the folder cannot serve the game (it does not exist, is no folder,
  // has no index.html), as a short sentence; empty when it can.
  std::string Problem() const;

  CefRefPtr<CefStreamReader> Open(const std::string& name) const override;

 private:
  std::filesystem::path folder_;
};
