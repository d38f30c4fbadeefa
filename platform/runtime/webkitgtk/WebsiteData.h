// Where the engine keeps what pages store: localStorage, IndexedDB, cookies and the
// like under the game's data folder itself (WebKit's own default for a program named
// after its data folder, so the saves of earlier versions stay where they were), and
// the engine's caches in its "cache" folder. Each game's data folder is its own, so two
// games never see each other's page storage, even on the same origin.
//
// Threads: the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace quorel::runtime::webkitgtk {

// The folder of the engine's caches inside a game's data folder.
std::filesystem::path WebsiteCacheFolder(const std::filesystem::path& dataFolder);

// A new data manager (the caller owns the reference) on the game's data folder; an
// ephemeral one, which keeps nothing on disk, when the environment names no data folder.
WebKitWebsiteDataManager* NewWebsiteDataManager();

}  // namespace quorel::runtime::webkitgtk
