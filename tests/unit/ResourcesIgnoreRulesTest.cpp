// The game folder's ignore rules: what a ".quorelignore" text leaves out of the
// archive, and what the dot-name default leaves out without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IgnoreRules.h"

namespace {

using quorel::tools::Decide;
using quorel::tools::GlobMatches;
using quorel::tools::ParseIgnoreRules;

struct GlobCase {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(ResourcesIgnoreRulesTest, GlobMatchesWholePaths) {
  const GlobCase cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "a.txtx", false},
      {"a.txt", "xa.txt", false},
      {"*.txt", "notes.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "docs/notes.txt", false},  // '*' stops at '/'
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a**b", "aXb", true},  // stars not forming "**/" are one star
      {"a**b", "a/b", false},
      {"?.js", "a.js", true},
      {"?.js", "ab.js", false},
      {"a?b", "a/b", false},  // '?' is not '/'
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**", "a/x", true},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},  // the contents, not the folder itself
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"\\?", "?", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(GlobMatches(c.glob, c.path), c.matches) << c.glob << " against " << c.path;
  }
}

struct DecideCase {
  const char* rules;
  const char* path;
  bool isFolder;
  bool leftOut;
  int line;  // the deciding rule's line; 0 for the default
};

TEST(ResourcesIgnoreRulesTest, DecidesWhatStaysOut) {
  const DecideCase cases[] = {
      // Without rules: dot names stay out, at any depth; others go in.
      {"", "index.html", false, false, 0},
      {"", ".DS_Store", false, true, 0},
      {"", ".git", true, true, 0},
      {"", "css/.hidden.css", false, true, 0},
      {"", "a.b/c", false, false, 0},
      // Comments, blank lines and trailing blanks.
      {"# *.txt\n\n", "a.txt", false, false, 0},
      {"\\#x\n", "#x", false, true, 1},
      {"*.txt   \n", "a.txt", false, true, 1},
      {"a\\ \n", "a ", false, true, 1},
      {"*.txt\r\n", "a.txt", false, true, 1},
      // A name without a '/' matches at any depth; with one it is anchored.
      {"*.psd", "art/raw/logo.psd", false, true, 1},
      {"drafts", "scenes/drafts", true, true, 1},
      {"/todo.md", "todo.md", false, true, 1},
      {"/todo.md", "docs/todo.md", false, false, 0},
      {"docs/todo.md", "docs/todo.md", false, true, 1},
      {"docs/todo.md", "x/docs/todo.md", false, false, 0},
      {"**/cache", "a/b/cache", true, true, 1},
      {"src/**", "src/a/b.js", false, true, 1},
      // A trailing '/' matches folders only.
      {"build/", "build", true, true, 1},
      {"build/", "build", false, false, 0},
      {"build/", "x/build", true, true, 1},
      // '!' takes back in; the last rule that matches decides.
      {"*.txt\n!keep.txt\n", "keep.txt", false, false, 2},
      {"*.txt\n!keep.txt\n", "drop.txt", false, true, 1},
      {"!keep.txt\n*.txt\n", "keep.txt", false, true, 2},
      {"!.well-known/\n", ".well-known", true, false, 1},
      {"!.htaccess\n", "sub/.htaccess", false, false, 1},
      {"\\!bang\n", "!bang", false, true, 1},
      // Lines that name nothing.
      {"!\n/\n", "a", false, false, 0},
  };
  for (const DecideCase& c : cases) {
    const auto rules = ParseIgnoreRules(c.rules);
    const auto decision = Decide(rules, c.path, c.isFolder);
    EXPECT_EQ(decision.leftOut, c.leftOut) << "rules \"" << c.rules << "\", path " << c.path;
    EXPECT_EQ(decision.rule ? decision.rule->line : 0, c.line)
        << "rules \"" << c.rules << "\", path " << c.path;
  }
}

TEST(ResourcesIgnoreRulesTest, KeepsEachRuleAsWrittenWithItsLine) {
  const auto rules = ParseIgnoreRules("# art sources\n*.psd\n\n!/logo.psd\nbuild/\n");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].pattern, "*.psd");
  EXPECT_EQ(rules[0].line, 2);
  EXPECT_EQ(rules[1].pattern, "!/logo.psd");
  EXPECT_TRUE(rules[1].negated);
  EXPECT_EQ(rules[1].line, 4);
  EXPECT_TRUE(rules[2].foldersOnly);
  EXPECT_EQ(rules[2].line, 5);
}

}  // namespace
