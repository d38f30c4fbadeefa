/*
 * Turns the text of a rules file into globs over whole relative paths, then judges one path at a
 * time against them. Parsing settles anchoring, negation and the folder mark up front, so matching
 * needs nothing but the glob and the path. A decision starts from the dot-name default and lets
 * each matching rule overwrite it, which is why the rules must stay in file order.
 */
#include "IgnoreRules.h"

namespace quorel::tools {

namespace {

// Drops trailing blanks that no '\' keeps.
std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    size_t backslashes = 0;
    for (size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

// Whether an unescaped '/' occurs in `text`.
bool HasSlash(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<IgnoreRule> ParseIgnoreRules(std::string_view text) {
  std::vector<IgnoreRule> rules;
  int lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before any line is skipped, so blank lines and comments keep later numbers true to
    // the file.
    ++lineNumber;
    line = TrimEnd(line);
    if (line.empty() || line.front() == '#') continue;
    IgnoreRule rule;
    rule.pattern = std::string(line);
    rule.line = lineNumber;
    if (line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    // A '/' that ends the pattern is no part of the name; "\/" is odd enough to leave alone.
    if (!line.empty() && line.back() == '/' &&
        !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
      rule.foldersOnly = true;
      while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (HasSlash(line)) {
      if (line.front() == '/') line.remove_prefix(1);
      rule.glob = std::string(line);
    } else {
      rule.glob = "**/" + std::string(line);
    }
    if (rule.glob.empty()) continue;
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool GlobMatches(std::string_view glob, std::string_view path) {
  while (!glob.empty()) {
    const char c = glob.front();
    if (c == '*' && glob.size() >= 2 && glob[1] == '*' && (glob.size() == 2 || glob[2] == '/')) {
      if (glob.size() == 2) return true;  // "**" at the end: everything
      // "**/": zero or more whole folders.
      const std::string_view rest = glob.substr(3);
      if (GlobMatches(rest, path)) return true;
      for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && GlobMatches(rest, path.substr(i + 1))) return true;
      }
      return false;
    }
    if (c == '*') {
      // Runs of stars not forming "**/" are one star.
      while (!glob.empty() && glob.front() == '*') glob.remove_prefix(1);
      for (size_t i = 0;; ++i) {
        // The rest is tried before the stop test, so a star can match nothing, or end right at a
        // '/' or at the path's end.
        if (GlobMatches(glob, path.substr(i))) return true;
        if (i == path.size() || path[i] == '/') return false;
      }
    }
    if (c == '?') {
      if (path.empty() || path.front() == '/') return false;
    } else {
      char literal = c;
      // A '\' that ends the glob has nothing to escape and matches itself.
      if (c == '\\' && glob.size() >= 2) {
        glob.remove_prefix(1);
        literal = glob.front();
      }
      if (path.empty() || path.front() != literal) return false;
    }
    glob.remove_prefix(1);
    path.remove_prefix(1);
  }
  return path.empty();
}

IgnoreDecision Decide(const std::vector<IgnoreRule>& rules, std::string_view path, bool isFolder) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  IgnoreDecision decision;
  decision.leftOut = !name.empty() && name.front() == '.';
  for (const IgnoreRule& rule : rules) {
    if (rule.foldersOnly && !isFolder) continue;
    if (GlobMatches(rule.glob, path)) {
      decision.leftOut = !rule.negated;
      // No early exit: with "*.map" then "!keep.map", "keep.map" is left out and then taken back.
      // The pointer leads into `rules`, which must outlive the decision unchanged.
      decision.rule = &rule;
    }
  }
  return decision;
}

}  // namespace quorel::tools
