// Which files of a game folder stay out of the archive. Names beginning with a
// dot (".git/", ".DS_Store", editor files) stay out unless a rule takes them
// back in; a ".quorelignore" file at the folder's root adds rules in the form
// of a ".gitignore":
//
//   - blank lines and lines beginning with '#' are skipped; trailing blanks
//     are dropped; '\' makes the next character literal ("\#", "\!", "\ ");
//   - '*' matches any run of characters but '/', '?' one character but '/',
//     "**/" any number of whole folders (none included), a trailing "/**"
//     everything inside a folder;
//   - a pattern with a '/' at its start or in its middle is anchored to the
//     folder's root; one without matches a name at any depth;
//   - a trailing '/' makes the pattern match folders only;
//   - a leading '!' takes back in what an earlier rule left out.
//
// The last rule that matches decides. A folder left out is not entered, so
// nothing inside it can be taken back in (as with git).
//
// Runs on the build's packing tool's one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorel::tools {

struct IgnoreRule {
  std::string pattern;  // as written, for the listing
  std::string glob;     // anchored glob over the whole relative path
  bool negated = false;
  bool foldersOnly = false;
  int line = 0;  // 1-based line of the rules file
};

// The rules of a ".quorelignore" text, in order.
std::vector<IgnoreRule> ParseIgnoreRules(std::string_view text);

// Whether `glob` (the '*', '?', "**" and '\' syntax above) matches the whole of `path`.
bool GlobMatches(std::string_view glob, std::string_view path);

struct IgnoreDecision {
  bool leftOut = false;
  // Why: the rule that decided, or nullptr when the default did (a dot name
  // left out, or any other name packed).
  const IgnoreRule* rule = nullptr;
};

// The decision for `path` ("css/style.css": relative to the folder, '/' between
// folders); `isFolder` when it names a folder.
IgnoreDecision Decide(const std::vector<IgnoreRule>& rules, std::string_view path, bool isFolder);

}  // namespace quorel::tools
