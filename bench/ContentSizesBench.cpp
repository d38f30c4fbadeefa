// What one request to the game's scheme costs as the archive grows. Archives
// of 1, 16 and 128 MiB (many small deflated text files and a few large stored
// pictures) are built in memory and served as the program's archive resource;
// each request runs the whole path (ServeArchiveRequest, then the reply read
// to its end) for a small and for a large entry. Baselines from the same run:
//   copy   one copy of the whole resource, what every request cost while it
//          copied the archive (a request now reads the resource in place);
//   eager  a reader that copies the resource and reads every entry, as an
//          archive that inflates everything on loading would.
// Then a burst of requests on as many threads as the runtime's IO pool has,
// with the peak resident memory it took. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ReadReply.h"
#include "ZipWriter.h"
#include "content/ArchiveScheme.h"
#include "runtime/Runtime.h"

// The program's resource table, which the resource functions read: here one
// entry, the archive, pointing at whichever archive the benchmark serves.
// Its layout is that of the table the build generates (resources/CMakeLists.txt):
// the count, then type, id, offset of the bytes from the table, size.
extern "C" {
uint64_t quorel_resource_table[5] = {1, 256, 1000, 0, 0};
}

namespace {

constexpr size_t kMiB = 1024 * 1024;
const size_t kSizes[] = {1, 16, 128};
constexpr char kSmallEntry[] = "index.html";
constexpr char kLargeEntry[] = "img/picture0.png";
constexpr int kPictures = 4;

uint64_t Next(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

std::string Text(size_t size, uint64_t seed) {
  static const char* const kWords[] = {"the",       "lantern", "gutters", "in",    "wind",
                                       "Thornvale", "gate",    "road",    "north", "she",
                                       "opens",     "letter",  "crow",    "of",    "silver"};
  std::string text;
  while (text.size() < size) {
    text += kWords[Next(seed) % std::size(kWords)];
    text += Next(seed) % 9 == 0 ? ".\n" : " ";
  }
  text.resize(size);
  return text;
}

std::string Noise(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const auto word = static_cast<uint32_t>(Next(seed));
    std::memcpy(&bytes[i], &word, 4);
  }
  return bytes;
}

// About `size` bytes: a fifth each in kPictures stored pictures, the rest in
// small deflated text files of 1 to 24 KiB.
std::string BuildArchive(size_t size) {
  quorel::bench::ZipWriter zip;
  zip.Add(kSmallEntry, "<!doctype html><html><body>" + Text(3000, 1) + "</body></html>", true);
  for (int i = 0; i < kPictures; ++i)
    zip.Add("img/picture" + std::to_string(i) + ".png", Noise(size / 5, 100 + i), false);
  uint64_t seed = 7;
  for (int i = 0; zip.Size() < size; ++i)
    zip.Add("scenes/scene" + std::to_string(i) + ".txt", Text(1024 + Next(seed) % (23 * 1024), i),
            true);
  return zip.Finish();
}

// The archives, built once; the resource table points at one of them.
std::map<size_t, std::string>& Archives() {
  static std::map<size_t, std::string> archives;
  return archives;
}

void Serve(size_t mib) {
  std::string& archive = Archives()[mib];
  if (archive.empty()) archive = BuildArchive(mib * kMiB);
  quorel_resource_table[3] =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(archive.data()) -
                            reinterpret_cast<uintptr_t>(quorel_resource_table));
  quorel_resource_table[4] = archive.size();
}

const char* EntryName(int64_t which) {
  return which == 0 ? kSmallEntry : kLargeEntry;
}

size_t Request(const std::string& url) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  return quorel::bench::ReadReply(ServeArchiveRequest(request), request);
}

// The scheme writes one debugger line per request; they go to /dev/null.
class QuietDebugOutput {
 public:
  QuietDebugOutput() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, 2);
      close(devNull);
    }
  }
  ~QuietDebugOutput() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

const unsigned char* ResourceBytes(DWORD& size) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1000), MAKEINTRESOURCEW(256));
  size = SizeofResource(module, resource);
  return static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
}

void BM_Request(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  Serve(mib);
  const std::string url = std::string("client://myapp/") + EntryName(state.range(1));
  const QuietDebugOutput quiet;
  for (auto _ : state) {
    const size_t served = Request(url);
    if (served == 0) {
      state.SkipWithError("the entry was not served");
      break;
    }
    benchmark::DoNotOptimize(served);
  }
}

void BM_Copy(benchmark::State& state) {
  Serve(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    DWORD size = 0;
    const unsigned char* bytes = ResourceBytes(size);
    std::vector<unsigned char> copy(bytes, bytes + size);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_Eager(benchmark::State& state) {
  Serve(static_cast<size_t>(state.range(0)));
  const char* name = EntryName(state.range(1));
  for (auto _ : state) {
    DWORD size = 0;
    const unsigned char* bytes = ResourceBytes(size);
    CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
    archive->Load(CefStreamReader::CreateForData(std::vector<unsigned char>(bytes, bytes + size)),
                  CefString(), false);
    CefZipArchive::FileMap files;
    archive->GetFiles(files);
    CefRefPtr<CefZipArchive::File> file = archive->GetFile(name);
    if (!file) {
      state.SkipWithError("the entry was not served");
      break;
    }
    std::vector<unsigned char> body(file->GetData(), file->GetData() + file->GetDataSize());
    benchmark::DoNotOptimize(body.data());
  }
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (size_t mib : kSizes) {
    for (int64_t entry : {0, 1}) b->Args({static_cast<int64_t>(mib), entry});
  }
  b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}
BENCHMARK(BM_Request)->Apply(Arguments);
BENCHMARK(BM_Eager)->Apply(Arguments);
BENCHMARK(BM_Copy)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->MinTime(0.5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/min_time:"));
      times_[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Milliseconds, or 0 when the run is missing.
  double Ms(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

size_t ResidentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
  }
  return 0;
}

// `count` small requests from the largest archive, spread over as many
// threads as the runtime's IO pool runs. Prints their time and the peak
// resident memory above the level before the burst.
void Burst(int count) {
  const size_t mib = kSizes[std::size(kSizes) - 1];
  Serve(mib);
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
  const std::string url = std::string("client://myapp/") + kSmallEntry;
  // Writing 5 to clear_refs starts the peak (VmHWM) over at the current level.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const size_t before = ResidentKiB("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  {
    const QuietDebugOutput quiet;
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = static_cast<int>(t); i < count; i += static_cast<int>(threads))
          benchmark::DoNotOptimize(Request(url));
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t peak = ResidentKiB("VmHWM:");
  std::printf(
      "burst: %d small requests from the %zu MiB archive on %zu threads: %.2f s, %.1f ms each; "
      "peak resident memory %.0f MiB above the level before (%.2fx the archive; bound: %zu "
      "threads x one copy)\n",
      count, mib, threads, seconds, seconds * 1000 / count,
      static_cast<double>(peak - std::min(peak, before)) / 1024,
      static_cast<double>(peak - std::min(peak, before)) * 1024 / (mib * kMiB), threads);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (size_t mib : kSizes) Serve(mib);  // built before anything is timed
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-6s %-6s %10s %10s %10s %9s %9s\n", "MiB", "entry", "request", "copy", "eager",
              "req/copy", "req/eager");
  for (size_t mib : kSizes) {
    const double copy = reporter.Ms("BM_Copy/" + std::to_string(mib));
    for (int entry : {0, 1}) {
      const std::string args = "/" + std::to_string(mib) + "/" + std::to_string(entry);
      const double request = reporter.Ms("BM_Request" + args);
      const double eager = reporter.Ms("BM_Eager" + args);
      if (request <= 0 || copy <= 0 || eager <= 0) continue;
      std::printf("%-6zu %-6s %8.3fms %8.3fms %8.3fms %8.2fx %8.2fx\n", mib,
                  entry == 0 ? "small" : "large", request, copy, eager, request / copy,
                  request / eager);
    }
  }
  Burst(200);
  return 0;
}
