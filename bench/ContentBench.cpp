// What one request to the game's scheme costs. The scheme reads the whole
// archive resource anew for every request; the baseline looks the same entry
// up in an archive opened once, which is the least any reader must do.
// Prints how many times the per-request path costs the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ReadReply.h"
#include "content/ArchiveScheme.h"
#include "runtime/Runtime.h"

namespace {

const char* const kEntries[] = {"index.html", "css/thornvale.css", "js/game.js"};

CefRefPtr<CefZipArchive> OpenOnce() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1000), MAKEINTRESOURCEW(256));
  const DWORD size = SizeofResource(module, resource);
  void* bytes = LockResource(LoadResource(module, resource));
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  archive->Load(CefStreamReader::CreateForData(bytes, size), CefString(), false);
  return archive;
}

double perRequestNs = 0;
double baselineNs = 0;

void BM_SchemeRequest(benchmark::State& state) {
  const std::string url = std::string("client://myapp/") + kEntries[state.range(0)];
  // The scheme writes one debugger line per request; keep them off the report.
  std::fflush(stderr);
  const int savedStderr = dup(2);
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, 2);
  for (auto _ : state) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    benchmark::DoNotOptimize(quorel::bench::ReadReply(ServeArchiveRequest(request), request));
  }
  if (savedStderr >= 0) dup2(savedStderr, 2);
  if (devNull >= 0) close(devNull);
  if (savedStderr >= 0) close(savedStderr);
  state.SetLabel(kEntries[state.range(0)]);
}

void BM_OpenedArchiveLookup(benchmark::State& state) {
  CefRefPtr<CefZipArchive> archive = OpenOnce();
  for (auto _ : state) {
    CefRefPtr<CefZipArchive::File> file = archive->GetFile(kEntries[state.range(0)]);
    CefRefPtr<CefStreamReader> reader = file->GetStreamReader();
    char buffer[16 * 1024];
    size_t total = 0;
    while (size_t n = reader->Read(buffer, 1, sizeof buffer)) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetLabel(kEntries[state.range(0)]);
}

BENCHMARK(BM_SchemeRequest)->DenseRange(0, 2);
BENCHMARK(BM_OpenedArchiveLookup)->DenseRange(0, 2);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double ns = run.GetAdjustedRealTime();
      if (run.benchmark_name().rfind("BM_SchemeRequest", 0) == 0) perRequestNs += ns;
      if (run.benchmark_name().rfind("BM_OpenedArchiveLookup", 0) == 0) baselineNs += ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (baselineNs > 0) {
    std::printf("scheme request / opened-archive lookup: %.1fx\n", perRequestNs / baselineNs);
  }
  benchmark::Shutdown();
  return 0;
}
