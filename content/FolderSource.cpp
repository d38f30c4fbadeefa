#include "content/FolderSource.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "IgnoreRules.h"
#include "text/AsciiCase.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStartPage[] = "index.html";
constexpr char kIgnoreFile[] = ".quorelignore";

// A name of the disk as the archive's packer writes it: UTF-8 on Windows,
// the name's own bytes elsewhere, "/" between folders.
std::string NameOf(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

bool Hidden(const std::string& part) {
  return part.empty() || part[0] == '.';
}

// The parts of an entry name, folded to lower case; none when a part is
// empty (a leading, doubled or trailing "/": no file has such a name) or
// hidden.
std::optional<std::vector<std::string>> FoldedParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (Hidden(part)) return std::nullopt;
    parts.push_back(quorel::text::AsciiLowered(std::move(part)));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

struct Match {
  std::string name;  // relative to the folder, as the packer names the entry
  fs::path path;
};

// Every non-empty regular file below `folder` whose name folds to
// parts[index...]. Several may: "CSS/a.css" and "css/A.css" fold alike.
// Folders reached through a link are not entered, as the packer does not.
void Collect(const fs::path& folder, const std::string& prefix,
             const std::vector<std::string>& parts, size_t index, std::vector<Match>& matches) {
  const bool last = index + 1 == parts.size();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string own = NameOf(it->path().filename());
    if (quorel::text::AsciiLowered(own) != parts[index]) continue;
    std::error_code kind;
    if (last) {
      if (it->is_regular_file(kind) && it->file_size(kind) > 0 && !kind) {
        matches.push_back({prefix + own, it->path()});
      }
    } else if (!it->is_symlink(kind) && it->is_directory(kind)) {
      Collect(it->path(), prefix + own + "/", parts, index + 1, matches);
    }
  }
}

// Whether the file, its links followed, lies inside `root` (which is
// canonical) under a name with no hidden part.
bool InsideUnhidden(const fs::path& root, const fs::path& file) {
  std::error_code error;
  const fs::path real = fs::canonical(file, error);
  if (error) return false;
  const fs::path relative = real.lexically_relative(root);
  if (relative.empty()) return false;
  for (const fs::path& part : relative) {
    if (Hidden(NameOf(part))) return false;  // ".." leaves the folder
  }
  return true;
}

// The file's bytes; none when it cannot be read or is empty by now.
std::optional<std::vector<unsigned char>> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || data.empty()) return std::nullopt;
  return std::vector<unsigned char>(data.begin(), data.end());
}

// Whether the packer would pack the file `name`: none of its folders and
// not the file itself left out by the folder's rules.
bool Packed(const std::vector<quorel::tools::IgnoreRule>& rules, const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    if (quorel::tools::Decide(rules, std::string_view(name).substr(0, slash), true).leftOut) {
      return false;
    }
  }
  return !quorel::tools::Decide(rules, name, false).leftOut;
}

}  // namespace

FolderSource::FolderSource(const fs::path& folder) {
  std::error_code error;
  folder_ = fs::absolute(folder, error);
  if (error) folder_ = folder;
}

std::string FolderSource::Problem() const {
  const std::string shown = "the game folder " + NameOf(folder_);
  std::error_code error;
  if (!fs::exists(folder_, error)) return shown + " does not exist";
  if (!fs::is_directory(folder_, error)) return shown + " is not a folder";
  if (!Open(kStartPage)) return shown + " has no " + kStartPage;
  return {};
}

CefRefPtr<CefStreamReader> FolderSource::Open(const std::string& name) const {
  const std::optional<std::vector<std::string>> parts = FoldedParts(name);
  if (!parts) return nullptr;
  std::error_code error;
  const fs::path root = fs::canonical(folder_, error);
  if (error) return nullptr;
  std::vector<Match> matches;
  Collect(root, std::string(), *parts, 0, matches);
  // The packer stores files in the byte order of their names and the archive
  // keeps the first of the names that fold alike.
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.name < b.name; });
  // Read with the request, like the files, so a changed rule shows at once.
  std::vector<quorel::tools::IgnoreRule> rules;
  if (!matches.empty()) {
    if (std::optional<std::vector<unsigned char>> text = ReadWhole(root / kIgnoreFile)) {
      rules = quorel::tools::ParseIgnoreRules(
          std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    }
  }
  for (const Match& match : matches) {
    if (!Packed(rules, match.name) || !InsideUnhidden(root, match.path)) continue;
    if (std::optional<std::vector<unsigned char>> bytes = ReadWhole(match.path)) {
      return CefStreamReader::CreateForData(std::move(*bytes));
    }
  }
  return nullptr;
}
