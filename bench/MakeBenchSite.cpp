// Lays out one site for the whole-program benchmarks, the same for every
// program measured: a folder (for the raw WebKitGTK program and Chromium) and
// a ZIP of the same files (the program's archive).
//
//   make_bench_site <source-folder> <out-folder> <out.zip> <filler-MiB> [<marked-page>]
//
// Every file of the source folder is copied and deflated into the archive.
// With <marked-page>, the first <script> element of that page (bench/page/
// index.html: the first script that makes itself known to the benchmark) is
// put at the start of the site's index.html <head>, so that a page the
// benchmark did not write (the demo game) tells when its first script runs.
// <filler-MiB> MiB of incompressible pictures, stored as they are, grow the
// archive to the size under test; the page never asks for them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "ZipWriter.h"

namespace {

namespace fs = std::filesystem;

bool ReadAll(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool WriteAll(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::string Noise(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 4 <= size; i += 4) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto word = static_cast<uint32_t>(seed >> 33);
    std::memcpy(&bytes[i], &word, 4);
  }
  return bytes;
}

// The first <script>...</script> of `page`, empty when there is none.
std::string FirstScript(const std::string& page) {
  const size_t start = page.find("<script>");
  const size_t end = page.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return page.substr(start, end + std::strlen("</script>") - start);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "make_bench_site: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    return Fail("usage: make_bench_site <source> <out-folder> <out.zip> <filler-MiB> [<marked>]");
  }
  const fs::path source = argv[1];
  const fs::path folder = argv[2];
  const fs::path zipPath = argv[3];
  const long fillerMiB = std::strtol(argv[4], nullptr, 10);
  std::string mark;
  if (argc == 6) {
    std::string marked;
    if (!ReadAll(argv[5], marked)) return Fail(std::string("cannot read ") + argv[5]);
    mark = FirstScript(marked);
    if (mark.empty()) return Fail(std::string("no <script> in ") + argv[5]);
  }

  std::error_code error;
  fs::remove_all(folder, error);
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(source, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) return Fail("cannot list " + source.string() + ": " + error.message());

  quorel::bench::ZipWriter zip;
  bool marked = mark.empty();
  for (const fs::path& file : files) {
    std::string bytes;
    if (!ReadAll(file, bytes)) return Fail("cannot read " + file.string());
    const std::string name = fs::relative(file, source).generic_string();
    if (!mark.empty() && name == "index.html") {
      const size_t head = bytes.find("<head>");
      if (head == std::string::npos) return Fail("no <head> in " + file.string());
      bytes.insert(head + std::strlen("<head>"), "\n" + mark);
      marked = true;
    }
    zip.Add(name, bytes, true);
    if (!WriteAll(folder / name, bytes)) return Fail("cannot write " + (folder / name).string());
  }
  if (!marked) return Fail("no index.html in " + source.string());

  constexpr size_t kMiB = 1024 * 1024;
  constexpr size_t kPictureMiB = 16;
  for (long left = fillerMiB, i = 0; left > 0; left -= long(kPictureMiB), ++i) {
    const size_t size = std::min<size_t>(size_t(left), kPictureMiB) * kMiB;
    const std::string name = "img/filler" + std::to_string(i) + ".png";
    const std::string bytes = Noise(size, 100 + uint64_t(i));
    zip.Add(name, bytes, false);
    if (!WriteAll(folder / name, bytes)) return Fail("cannot write " + (folder / name).string());
  }
  if (!WriteAll(zipPath, zip.Finish())) return Fail("cannot write " + zipPath.string());
  return 0;
}
