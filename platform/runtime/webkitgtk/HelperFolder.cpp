#include "webkitgtk/HelperFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorel::runtime::webkitgtk {

bool KeepHelperFolderFromChildren() {
  const char* text = std::getenv("QUOREL_WEBKIT_HELPER_FD");
  if (text == nullptr) return false;
  int fd = -1;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, fd);
  // The launcher's variable is read once: the helpers and other children need not see it.
  unsetenv("QUOREL_WEBKIT_HELPER_FD");
  if (error != std::errc() || last != end || fd < 3) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFD);
  // A child the engine starts still resolves the helper's path through the
  // descriptor: close-on-exec closes it only once the new program is loaded.
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace quorel::runtime::webkitgtk
