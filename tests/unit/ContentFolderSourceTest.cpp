// The game folder served in place of the archive, in what only a folder can do: change
// between requests, hold links, hidden files and names that try to leave it. (The rules
// it shares with the archive are checked in ContentArchiveSchemeTest.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "content/FolderSource.h"
#include "support/TestEnvironment.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Runs a FolderSource against a real temporary directory and compares what it serves with what the
// disk holds at that moment. Write puts files on disk, Read asks the source for a name and turns
// the stream into bytes or nothing, and Link makes symbolic links where the system allows it. The
// fixture builds a game folder with a start page and, beside it, a folder whose file must stay out
// of reach. Its source is made before a test body runs, so files, ignore rules and links added
// there are changes it has to notice by itself.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The entry's bytes, or none when the source has no such entry.
std::optional<std::string> Read(const FolderSource& source, const std::string& name) {
  // A null stream means the name is refused or absent; a stream without bytes would give an empty
  // string instead, so the tests can tell the two apart.
  CefRefPtr<CefStreamReader> stream = source.Open(name);
  if (!stream) return std::nullopt;
  std::string bytes;
  char buffer[256];
  for (size_t read; (read = stream->Read(buffer, 1, sizeof buffer)) > 0;)
    bytes.append(buffer, read);
  return bytes;
}

// A link, or a note why this system cannot make one here (Windows without the right).
std::string Link(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  // Windows has separate kinds of link for files and folders, so the target's type picks the call.
  // A target that does not exist counts as a file.
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return error ? "cannot make a link here: " + error.message() : std::string();
}

class ContentFolderSourceTest : public ::testing::Test {
 protected:
  ContentFolderSourceTest() {
    Write(game / "index.html", "<p>start</p>");
    Write(outside / "secret.txt", "outside the game");
  }

  // Declaration order matters: game, outside and source below are initialised from temp.
  quorel::testsupport::TempDir temp;
  const fs::path game = temp.path() / "game";
  const fs::path outside = temp.path() / "outside";
  // Made while the game folder does not exist yet, since the constructor body writes the files
  // afterwards.
  const FolderSource source{game};
};

TEST_F(ContentFolderSourceTest, EveryRequestSeesTheFolderAsItIsNow) {
  EXPECT_EQ(Read(source, "index.html"), "<p>start</p>");
  Write(game / "index.html", "<p>edited</p>");
  EXPECT_EQ(Read(source, "index.html"), "<p>edited</p>");

  // Asked before the file exists on purpose: a remembered miss would make the read after the Write
  // fail.
  EXPECT_EQ(Read(source, "scenes/new.txt"), std::nullopt);
  Write(game / "scenes" / "new.txt", "a new scene");
  EXPECT_EQ(Read(source, "scenes/new.txt"), "a new scene");
  fs::remove(game / "scenes" / "new.txt");
  EXPECT_EQ(Read(source, "scenes/new.txt"), std::nullopt);

  // Emptied, a file is as absent as the archive's empty entries.
  Write(game / "index.html", "");
  EXPECT_EQ(Read(source, "index.html"), std::nullopt);
}

TEST_F(ContentFolderSourceTest, NamesThatWouldLeaveTheFolderOrShowHiddenFilesAreRefused) {
  // The files are really there, so a nullopt below comes from a refusal and not from a missing
  // file.
  Write(game / ".env", "KEY=hidden");
  Write(game / ".git" / "config", "hidden folder");
  Write(game / "css" / ".draft.css", "hidden file in a folder");
  Write(game / "css" / "a.css", "p{}");
  const std::string absolute = (outside / "secret.txt").generic_string();
  // Some of these would resolve to the existing start page, such as css/../index.html, and are
  // refused all the same. The spelling .ENV checks that folding letter case does not uncover .env.
  const char* refused[] = {
      "../outside/secret.txt",
      "css/../../outside/secret.txt",
      "css/../index.html",
      "./index.html",
      ".env",
      ".ENV",
      ".git/config",
      "css/.draft.css",
      "..",
      ".",
      "css/./a.css",
      "/index.html",
      "css//a.css",
      "css/",
      "",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(source, name), std::nullopt);
  }
  SCOPED_TRACE(absolute);
  EXPECT_EQ(Read(source, absolute), std::nullopt);
  // The plain name beside the hidden draft is still served, so a source that refused everything
  // would fail here.
  EXPECT_EQ(Read(source, "css/a.css"), "p{}");
}

TEST_F(ContentFolderSourceTest, WhatTheIgnoreFileLeavesOutIsNotServedAndItsEditsShowAtOnce) {
  // The first rule matches at any depth, the second names a folder, and the leading slash ties the
  // third to the root, which is why docs/notes.md is still served.
  Write(game / ".quorelignore", "*.psd\ndrafts/\n/notes.md\n");
  Write(game / "art" / "logo.psd", "layers");
  Write(game / "drafts" / "scene.txt", "draft");
  Write(game / "notes.md", "root notes");
  Write(game / "docs" / "notes.md", "nested notes");
  struct Case {
    const char* name;
    std::optional<std::string> served;
  };
  const Case cases[] = {
      {"art/logo.psd", std::nullopt},  {"drafts/scene.txt", std::nullopt},
      {"notes.md", std::nullopt},      {"docs/notes.md", "nested notes"},
      {".quorelignore", std::nullopt}, {"index.html", "<p>start</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(source, c.name), c.served);
  }
  // Drops the rules for *.psd and /notes.md, so both files must come back without a new source,
  // while drafts/ stays out.
  Write(game / ".quorelignore", "drafts/\n!.well-known/\n");
  Write(game / ".well-known" / "id.txt", "taken back in by the rules, still hidden");
  EXPECT_EQ(Read(source, "art/logo.psd"), "layers");
  EXPECT_EQ(Read(source, "notes.md"), "root notes");
  EXPECT_EQ(Read(source, "drafts/scene.txt"), std::nullopt);
  EXPECT_EQ(Read(source, ".well-known/id.txt"), std::nullopt);
}

TEST_F(ContentFolderSourceTest, LinksAreFollowedOnlyToFilesInsideTheFolder) {
  Write(game / "real" / "scene.txt", "inside");
  Write(game / ".hidden.txt", "hidden");
  struct Case {
    const char* link;  // under the game folder
    fs::path target;
    std::optional<std::string> served;
  };
  const Case cases[] = {
      {"inside.txt", game / "real" / "scene.txt", "inside"},
      {"out.txt", outside / "secret.txt", std::nullopt},
      {"shown.txt", game / ".hidden.txt", std::nullopt},
      // The packer does not enter linked folders; neither does the folder.
      {"outdir", outside, std::nullopt},
      {"indir", game / "real", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string problem = Link(c.target, game / c.link);
    if (!problem.empty()) GTEST_SKIP() << problem;
    // For a linked folder a file behind the link is asked for: indir becomes indir/scene.txt,
    // which exists in the target. The folder outside has no scene.txt, so outdir/secret.txt is
    // asked after the loop.
    const std::string name =
        fs::is_directory(c.target) ? std::string(c.link) + "/scene.txt" : std::string(c.link);
    EXPECT_EQ(Read(source, name), c.served);
  }
  EXPECT_EQ(Read(source, "outdir/secret.txt"), std::nullopt);
}

#ifndef _WIN32
TEST_F(ContentFolderSourceTest, OnlyRegularFilesAreServed) {
  // A pipe would block the reader for good if it were opened.
  ASSERT_EQ(::mkfifo((game / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(Read(source, "pipe.txt"), std::nullopt);
  // The target is a device that gives zero bytes without end, so Read would not return if it were
  // opened.
  ASSERT_EQ(Link("/dev/zero", game / "zero.txt"), "");
  EXPECT_EQ(Read(source, "zero.txt"), std::nullopt);
}
#endif

TEST_F(ContentFolderSourceTest, NamesThatFoldAlikeServeTheFirstInByteOrderThatHasBytes) {
  Write(game / "probe", "lower");
  Write(game / "PROBE", "upper");
  std::string probe;
  std::ifstream(game / "probe") >> probe;
  // Where the file system ignores case, the second Write replaced the first file's content, probe
  // holds "upper", and the pairs below could not exist side by side.
  if (probe != "lower") GTEST_SKIP() << "this file system folds letter case itself";
  // Byte order puts capitals first, as the packer orders the archive.
  Write(game / "Data" / "x.txt", "upper folder");
  Write(game / "data" / "X.txt", "lower folder");
  Write(game / "data" / "e.txt", "");
  Write(game / "data" / "E.txt", "");
  Write(game / "data" / "f.txt", "later but not empty");
  Write(game / "data" / "F.TXT", "");
  // Both Data/x.txt and data/X.txt match; "D" sorts before "d", so the first one is served.
  EXPECT_EQ(Read(source, "DATA/X.TXT"), "upper folder");
  EXPECT_EQ(Read(source, "data/e.txt"), std::nullopt);
  // F.TXT sorts first but is empty, so the search goes on to f.txt, although the name asked for is
  // spelled like neither.
  EXPECT_EQ(Read(source, "data/F.txt"), "later but not empty");
}

TEST(ContentFolderSourceProblemTest, SaysWhyAFolderCannotServeTheGame) {
  quorel::testsupport::TempDir temp;
  Write(temp.path() / "file", "not a folder");
  Write(temp.path() / "empty-game" / "readme.txt", "no start page");
  // In capitals, so the start page has to be found with letter case folded, both by Problem and by
  // the read of index.html.
  Write(temp.path() / "game" / "INDEX.HTML", "start");
  const std::string shown = "the game folder " + temp.path().generic_string();
  struct Case {
    const char* folder;
    std::string problem;
  };
  const Case cases[] = {
      {"missing", shown + "/missing does not exist"},
      {"file", shown + "/file is not a folder"},
      {"empty-game", shown + "/empty-game has no index.html"},
      {"game", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const FolderSource source(temp.path() / c.folder);
    EXPECT_EQ(source.Problem(), c.problem);
    // Ties the two answers together: no problem has to mean a readable start page, and a reported
    // problem that there is none.
    EXPECT_EQ(Read(source, "index.html").has_value(), c.problem.empty());
  }
}

}  // namespace
