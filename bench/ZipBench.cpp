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

#include "ZipWriter.h"
#include "runtime/Stream.h"
#include "runtime/ZipArchive.h"

namespace {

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
  quorel::bench::ZipWriter writer;
  for (const auto& [name, data] : files) writer.Add(name, data, true);
  return writer.Finish();
}

const std::string& Archive() {
  static const std::string archive = BuildArchive();
  return archive;
}

size_t ServeOneRequest(bool inflateEverything) {
  // Declared first, so it is destroyed after the archive, file and reader made from its bytes. The
  // copy is timed in both variants and so pulls their ratio towards 1.
  std::string resource = Archive();
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  archive->Load(CefStreamReader::CreateForData(resource.data(), resource.size()), CefString(),
                false);
  // The one step in which the two variants differ; the lookup and the read below are the same for
  // both.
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
    // Zero means that the entry is missing or gave no bytes. SkipWithError does not leave the loop
    // by itself, hence the break.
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
      // Aggregate rows such as the mean are passed over. With repetitions, each run overwrites the
      // one before it under the same name, so the last one counts.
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
  // These names must match the registered functions exactly. Time gives 0 for a name it has not
  // seen, as when a filter leaves a benchmark out, and then no ratio is printed.
  const double lazy = reporter.Time("BM_LazyOpenAndLookup");
  const double eager = reporter.Time("BM_EagerInflateAll");
  if (lazy > 0 && eager > 0) {
    std::printf(
        "archive of %zu bytes: lazy open+lookup is %.1fx faster than inflating every entry\n",
        Archive().size(), eager / lazy);
  }
  return 0;
}
