// What serving one request costs: the content scheme opens the archive anew
// for every request and reads one entry. Opening lazily inflates only that
// entry; the baseline inflates every entry while loading, as a reader that
// validates everything up front must. Prints how many times faster lazy is.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/Stream.h"
#include "runtime/ZipArchive.h"

namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A game-sized archive: a start page and many deflated scene and script files.
std::string BuildArchive() {
  std::map<std::string, std::string> files;
  files["index.html"] = "<!doctype html><html><body>Thornvale</body></html>";
  for (int i = 0; i < 600; ++i) {
    std::string text;
    for (int line = 0; text.size() < 16 * 1024; ++line)
      text += "scene " + std::to_string(i) + " line " + std::to_string(line * 7919 % 10007) +
              ": the lantern gutters in the wind.\n";
    files["scenes/scene" + std::to_string(i) + ".txt"] = text;
  }
  std::string zip;
  std::string central;
  for (const auto& [name, data] : files) {
    const std::string packed = RawDeflate(data);
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<uint32_t>(zip.size());
    for (std::string* header : {&zip, &central}) {
      const bool local = header == &zip;
      Put32(*header, local ? 0x04034b50 : 0x02014b50);
      if (!local) Put16(*header, 20);
      for (uint32_t v : {20u, 0u, 8u, 0u, 0x21u}) Put16(*header, v);
      Put32(*header, crc);
      Put32(*header, static_cast<uint32_t>(packed.size()));
      Put32(*header, static_cast<uint32_t>(data.size()));
      Put16(*header, static_cast<uint32_t>(name.size()));
      Put16(*header, 0);
      if (!local) {
        for (int i = 0; i < 3; ++i) Put16(*header, 0);
        Put32(*header, 0);
        Put32(*header, offset);
      }
      *header += name;
      if (local) *header += packed;
    }
  }
  const auto centralOffset = static_cast<uint32_t>(zip.size());
  zip += central;
  Put32(zip, 0x06054b50);
  Put32(zip, 0);
  Put16(zip, static_cast<uint32_t>(files.size()));
  Put16(zip, static_cast<uint32_t>(files.size()));
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, centralOffset);
  Put16(zip, 0);
  return zip;
}

const std::string& Archive() {
  static const std::string archive = BuildArchive();
  return archive;
}

size_t ServeOneRequest(bool inflateEverything) {
  std::string resource = Archive();
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  archive->Load(CefStreamReader::CreateForData(resource.data(), resource.size()), CefString(),
                false);
  if (inflateEverything) {
    CefZipArchive::FileMap files;
    archive->GetFiles(files);
  }
  CefRefPtr<CefZipArchive::File> file = archive->GetFile("scenes/scene42.txt");
  if (!file) return 0;
  CefRefPtr<CefStreamReader> reader = file->GetStreamReader();
  char buffer[4096];
  size_t total = 0;
  while (size_t got = reader->Read(buffer, 1, sizeof buffer)) total += got;
  return total;
}

void Serve(benchmark::State& state, bool inflateEverything) {
  for (auto _ : state) {
    const size_t served = ServeOneRequest(inflateEverything);
    if (served == 0) {
      state.SkipWithError("the entry was not served");
      break;
    }
    benchmark::DoNotOptimize(served);
  }
}

void BM_LazyOpenAndLookup(benchmark::State& state) {
  Serve(state, false);
}
BENCHMARK(BM_LazyOpenAndLookup)->Unit(benchmark::kMicrosecond);

void BM_EagerInflateAll(benchmark::State& state) {
  Serve(state, true);
}
BENCHMARK(BM_EagerInflateAll)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double lazy = reporter.Time("BM_LazyOpenAndLookup");
  const double eager = reporter.Time("BM_EagerInflateAll");
  if (lazy > 0 && eager > 0) {
    std::printf(
        "archive of %zu bytes: lazy open+lookup is %.1fx faster than inflating every entry\n",
        Archive().size(), eager / lazy);
  }
  return 0;
}
