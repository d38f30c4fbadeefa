// The depot launcher's helper-folder descriptor: kept from the programs the game
// starts, and only when it is the folder the launcher opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "webkitgtk/HelperFolder.h"

namespace quorel::runtime::webkitgtk {
namespace {

// A failed F_GETFD gives -1, whose bits include FD_CLOEXEC, so a closed descriptor also answers
// true; pass only open ones.
bool CloseOnExec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(WebKitGtkHelperFolder, MarksTheOpenFolderAndForgetsTheVariable) {
  const int folder = open("/", O_RDONLY | O_DIRECTORY);
  // Numbers 0 to 2 belong to the standard streams, and the next test shows that "2" is refused, so
  // the folder has to land on 3 or above.
  ASSERT_GE(folder, 3);
  // The folder was opened without O_CLOEXEC, so the flag found after the call can only come from
  // the call.
  ASSERT_FALSE(CloseOnExec(folder));
  setenv("QUOREL_WEBKIT_HELPER_FD", std::to_string(folder).c_str(), 1);

  EXPECT_TRUE(KeepHelperFolderFromChildren());
  EXPECT_TRUE(CloseOnExec(folder));
  EXPECT_EQ(std::getenv("QUOREL_WEBKIT_HELPER_FD"), nullptr);
  close(folder);
}

TEST(WebKitGtkHelperFolder, LeavesEveryOtherDescriptorAlone) {
  const int file = open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file, 3);
  const int closed = dup(file);
  ASSERT_GE(closed, 3);
  // Nothing may open a descriptor between this close and the loop's use of the number, or the
  // number would name an open file again.
  close(closed);
  const std::string cases[] = {
      std::to_string(file),  std::to_string(closed), "", "x", "9x", "-1", "2",
      "99999999999999999999"};
  for (const std::string& text : cases) {
    SCOPED_TRACE("QUOREL_WEBKIT_HELPER_FD=" + text);
    setenv("QUOREL_WEBKIT_HELPER_FD", text.c_str(), 1);
    EXPECT_FALSE(KeepHelperFolderFromChildren());
    // The variable goes even when its value is refused, so no later reader finds it.
    EXPECT_EQ(std::getenv("QUOREL_WEBKIT_HELPER_FD"), nullptr);
  }
  EXPECT_FALSE(CloseOnExec(file));
  EXPECT_FALSE(CloseOnExec(STDERR_FILENO));
  close(file);
}

TEST(WebKitGtkHelperFolder, WithoutTheVariableDoesNothing) {
  unsetenv("QUOREL_WEBKIT_HELPER_FD");
  EXPECT_FALSE(KeepHelperFolderFromChildren());
}

}  // namespace
}  // namespace quorel::runtime::webkitgtk
