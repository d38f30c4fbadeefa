#include "webkitgtk/WebsiteData.h"

#include <cstdio>
#include <string>

#include "identity/GameIdentity.h"

namespace quorel::runtime::webkitgtk {

std::filesystem::path WebsiteCacheFolder(const std::filesystem::path& dataFolder) {
  return dataFolder / "cache";
}

WebKitWebsiteDataManager* NewWebsiteDataManager() {
  const std::filesystem::path data = identity::DataFolderFromEnvironment();
  if (data.empty()) {
    std::fprintf(stderr,
                 "runtime: no data folder (neither QUOREL_STEAM_DIR, XDG_DATA_HOME nor HOME is "
                 "set); the page's storage lasts only while the game runs\n");
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::string base = data.string();
  const std::string cache = WebsiteCacheFolder(data).string();
  return webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

}  // namespace quorel::runtime::webkitgtk
