// Packs a folder of the game's web files into the ZIP archive the program
// embeds: every regular file under the folder that the folder's ignore rules
// (IgnoreRules.h: dot names, ".quorelignore") keep in, whatever its name, as an entry
// named by its path relative to the folder with "/" between folders, in byte
// order of those names, with a fixed time stamp so that the same files always
// give the same archive. The archive is written only when its bytes change,
// so the build relinks only then.
//
// Names are looked up as the engine sends them, which percent-encodes some
// characters and cuts an address at '?' and '#'; a file whose name holds one
// of those can never be served. Each such file gets a warning naming it,
// unless it is named with --expect-unservable (test folders that hold such
// names on purpose).
//
// A folder without index.html at its root is refused: the program starts there.
//
//   quorel_pack [--verbose] [--list=FILE] [--expect-unservable=NAME]... <folder> <archive>
// --list writes what was packed and what was left out (and why) to FILE,
// --verbose prints the same on standard output. Exit status 0 when the
// archive is up to date, 1 with a line on standard error when it cannot be
// made.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "IgnoreRules.h"
#include "ToolFiles.h"

namespace fs = std::filesystem;

namespace {

// 2000-01-01 00:00, as MS-DOS date and time.
constexpr uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kVersion = 20;
constexpr uint64_t kZip32Limit = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;

struct Entry {
  std::string name;
  fs::path path;
};

std::optional<std::string> Deflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as one printable line: control bytes, bytes beyond ASCII, quotes and
// backslashes escaped.
std::string Printable(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Why a request can never reach the file of this name; empty when one can.
std::vector<std::string> Unservable(const std::string& name) {
  bool control = false, nonAscii = false, space = false;
  std::string encoded, cut;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      control = true;
    } else if (byte >= 0x80) {
      nonAscii = true;
    } else if (c == ' ') {
      space = true;
    } else if (c == '#' || c == '?') {
      if (cut.find(c) == std::string::npos) cut += c;
    } else if (std::string("%\"<>`{}").find(c) != std::string::npos) {
      if (encoded.find(c) == std::string::npos) encoded += c;
    }
  }
  std::vector<std::string> reasons;
  if (control) reasons.push_back("it holds a control character");
  if (nonAscii)
    reasons.push_back(
        "it holds a character beyond ASCII, which the engine sends "
        "percent-encoded");
  if (space) reasons.push_back("it holds a space, which the engine sends percent-encoded");
  for (const char c : encoded) {
    reasons.push_back(c == '%' ? std::string("it holds '%', which an address writes as %25")
                               : std::string("it holds '") + c +
                                     "', which the engine sends percent-encoded");
  }
  for (const char c : cut) {
    reasons.push_back(std::string("it holds '") + c + "', where an address's path ends");
  }
  return reasons;
}

void Warn(const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "warning: game file \"%s\" can never be served: %s\n",
               Printable(name).c_str(), reason.c_str());
}

bool Fail(const std::string& message) {
  std::fprintf(stderr, "quorel_pack: %s\n", message.c_str());
  return false;
}

using quorel::tools::Put16;
using quorel::tools::Put32;
using quorel::tools::ReadWhole;

bool WriteIfChanged(const fs::path& path, const std::string& bytes) {
  const std::string error = quorel::tools::WriteIfChanged(path, bytes);
  return error.empty() || Fail(error);
}

constexpr char kIgnoreFile[] = ".quorelignore";

// One line of the listing; `name` ends in '/' for a folder.
struct Listed {
  std::string name;
  std::string why;  // empty for a packed file
};

std::string Relative(const fs::path& path, const fs::path& folder) {
  // UTF-8 on Windows; the name's own bytes elsewhere.
  const std::u8string name = path.lexically_relative(folder).generic_u8string();
  return std::string(name.begin(), name.end());
}

std::string Why(const quorel::tools::IgnoreDecision& decision, bool isFolder) {
  if (!decision.rule) return isFolder ? "a dot-folder" : "a dot-file";
  return std::string(kIgnoreFile) + " line " + std::to_string(decision.rule->line) + ": " +
         decision.rule->pattern;
}

bool Collect(const fs::path& folder, std::vector<Entry>& entries, std::vector<Listed>& leftOut) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return Fail("the game folder " + folder.string() + " does not exist");
  }
  std::vector<quorel::tools::IgnoreRule> rules;
  const fs::path ignoreFile = folder / kIgnoreFile;
  if (fs::exists(ignoreFile, error)) {
    std::string text;
    if (!ReadWhole(ignoreFile, text)) return Fail("cannot read " + ignoreFile.string());
    rules = quorel::tools::ParseIgnoreRules(text);
  }
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return Fail("cannot read " + folder.string() + ": " + error.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return Fail("cannot read " + folder.string() + ": " + error.message());
    std::error_code kind;
    const bool isFolder = it->is_directory(kind);
    if (!isFolder && !it->is_regular_file(kind)) continue;
    std::string name = Relative(it->path(), folder);
    // The rules file is the packing's, never the game's.
    const quorel::tools::IgnoreDecision decision =
        name == kIgnoreFile ? quorel::tools::IgnoreDecision{true, nullptr}
                            : quorel::tools::Decide(rules, name, isFolder);
    if (decision.leftOut) {
      const std::string why = name == kIgnoreFile ? "the packing's rules" : Why(decision, isFolder);
      if (isFolder) {
        it.disable_recursion_pending();
        name += '/';
      }
      leftOut.push_back({std::move(name), why});
      continue;
    }
    if (!isFolder) entries.push_back({std::move(name), it->path()});
  }
  if (error) return Fail("cannot read " + folder.string() + ": " + error.message());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::sort(leftOut.begin(), leftOut.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return true;
}

// The program asks for index.html first; names are looked up folded to lower case.
bool HasIndex(const std::vector<Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const Entry& entry) { return Folded(entry.name) == "index.html"; });
}

std::string Listing(const std::vector<Entry>& entries, const std::vector<Listed>& leftOut) {
  std::string out = "# " + std::to_string(entries.size()) + " packed, " +
                    std::to_string(leftOut.size()) + " left out\n";
  for (const Entry& entry : entries) out += "packed " + Printable(entry.name) + "\n";
  for (const Listed& listed : leftOut) {
    out += "left out " + Printable(listed.name) + " (" + listed.why + ")\n";
  }
  return out;
}

void WarnUnservable(const std::vector<Entry>& entries, const std::set<std::string>& expected) {
  // The archive folds names to lower case and keeps the first of two that fold alike.
  std::map<std::string, std::string> firstByFolded;
  for (const Entry& entry : entries) {
    std::vector<std::string> reasons = Unservable(entry.name);
    const auto [first, inserted] = firstByFolded.emplace(Folded(entry.name), entry.name);
    if (!inserted) {
      reasons.push_back("its name differs from \"" + Printable(first->second) +
                        "\" only in letter case, and that file is served instead");
    }
    if (expected.count(entry.name)) continue;
    for (const std::string& reason : reasons) Warn(entry.name, reason);
  }
}

bool Build(const std::vector<Entry>& entries, std::string& archive) {
  if (entries.size() > kMaxEntries) return Fail("more than 65535 files");
  std::string directory;
  for (const Entry& entry : entries) {
    std::string data;
    if (!ReadWhole(entry.path, data)) return Fail("cannot read " + entry.path.string());
    if (data.size() >= kZip32Limit || entry.name.size() > 0xFFFF) {
      return Fail(entry.path.string() + " is too large for the archive");
    }
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    uint16_t method = kMethodStored;
    const std::string* body = &data;
    std::optional<std::string> deflated;
    if (!data.empty()) {
      deflated = Deflate(data);
      if (!deflated) return Fail("cannot compress " + entry.path.string());
      if (deflated->size() < data.size()) {
        method = kMethodDeflate;
        body = &*deflated;
      }
    }
    if (archive.size() >= kZip32Limit) return Fail("the archive is too large");
    const auto offset = static_cast<uint32_t>(archive.size());
    const uint16_t flags = IsAscii(entry.name) ? 0 : kFlagUtf8;
    const auto nameLength = static_cast<uint16_t>(entry.name.size());

    Put32(archive, 0x04034b50);
    Put16(archive, kVersion);
    Put16(archive, flags);
    Put16(archive, method);
    Put16(archive, kDosTime);
    Put16(archive, kDosDate);
    Put32(archive, crc);
    Put32(archive, static_cast<uint32_t>(body->size()));
    Put32(archive, static_cast<uint32_t>(data.size()));
    Put16(archive, nameLength);
    Put16(archive, 0);
    archive += entry.name;
    archive += *body;

    Put32(directory, 0x02014b50);
    Put16(directory, kVersion);
    Put16(directory, kVersion);
    Put16(directory, flags);
    Put16(directory, method);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(body->size()));
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put16(directory, nameLength);
    Put16(directory, 0);  // extra field
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += entry.name;
  }
  if (archive.size() + directory.size() >= kZip32Limit) return Fail("the archive is too large");
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  Put32(archive, 0x06054b50);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, static_cast<uint16_t>(entries.size()));
  Put16(archive, static_cast<uint16_t>(entries.size()));
  Put32(archive, static_cast<uint32_t>(directory.size()));
  Put32(archive, directoryOffset);
  Put16(archive, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string listPath;
  std::set<std::string> expectedUnservable;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    constexpr std::string_view kList = "--list=", kExpect = "--expect-unservable=";
    if (argument == "--verbose") {
      verbose = true;
    } else if (argument.rfind(kList, 0) == 0) {
      listPath = argument.substr(kList.size());
    } else if (argument.rfind(kExpect, 0) == 0) {
      expectedUnservable.insert(argument.substr(kExpect.size()));
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr,
                 "usage: quorel_pack [--verbose] [--list=FILE] [--expect-unservable=NAME]... "
                 "<folder> <archive>\n");
    return 1;
  }
  const fs::path folder = positional[0];
  std::vector<Entry> entries;
  std::vector<Listed> leftOut;
  if (!Collect(folder, entries, leftOut)) return 1;
  const std::string listing = Listing(entries, leftOut);
  if (verbose) std::fputs(listing.c_str(), stdout);
  if (!listPath.empty() && !WriteIfChanged(listPath, listing)) return 1;
  if (!HasIndex(entries)) {
    Fail("the game folder " + folder.string() +
         " has no index.html at its root (the page the game starts on)");
    return 1;
  }
  WarnUnservable(entries, expectedUnservable);
  std::string archive;
  if (!Build(entries, archive)) return 1;
  return WriteIfChanged(positional[1], archive) ? 0 : 1;
}
