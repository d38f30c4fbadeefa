// What the runtime's text conversions cost as the text grows, 64 B to 10 MB,
// for the saved game's kind of text (mostly ASCII words, one non-ASCII letter
// in every few hundred bytes) and for all-ASCII text. Each conversion runs the
// whole C call (cef_string_utf8_to_utf16, cef_string_utf16_to_utf8: the
// allocation, the conversion, the release), and each runs the standard-string
// form the program's own conversions use (Utf8ToUtf16, Utf16ToUtf8: the one
// that sizes the output first). Baseline from the same run: one
// memcpy of the output's bytes into a fresh buffer, the least a conversion
// that must hand over a new string can cost. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/String.h"

namespace {

const size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024, 10 * 1024 * 1024};

std::string SaveText(size_t size, bool asciiOnly) {
  static const char* const kWords[] = {"the ",       "lantern ", "gutters ", "in ",    "wind ",
                                       "Thornvale ", "gate ",    "road ",    "north ", "she "};
  std::string text;
  uint64_t state = 42;
  size_t sinceAccent = 0;
  while (text.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text += kWords[(state >> 33) % std::size(kWords)];
    if (!asciiOnly && (sinceAccent += 8) > 300) {
      text += "caf\xC3\xA9 ";
      sinceAccent = 0;
    }
  }
  text.resize(size);
  // Never end inside a multi-byte sequence.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
  return text;
}

std::u16string Utf16Of(const std::string& utf8) {
  cef_string_utf16_t out{};
  cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &out);
  std::u16string text(out.str, out.length);
  cef_string_utf16_clear(&out);
  return text;
}

std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

void Utf8ToUtf16(benchmark::State& state, bool asciiOnly) {
  const std::string text = SaveText(static_cast<size_t>(state.range(0)), asciiOnly);
  for (auto _ : state) {
    cef_string_utf16_t out{};
    benchmark::DoNotOptimize(cef_string_utf8_to_utf16(text.data(), text.size(), &out));
    benchmark::DoNotOptimize(out.str);
    cef_string_utf16_clear(&out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Utf16ToUtf8(benchmark::State& state, bool asciiOnly) {
  const std::u16string text = Utf16Of(SaveText(static_cast<size_t>(state.range(0)), asciiOnly));
  for (auto _ : state) {
    cef_string_utf8_t out{};
    benchmark::DoNotOptimize(cef_string_utf16_to_utf8(text.data(), text.size(), &out));
    benchmark::DoNotOptimize(out.str);
    cef_string_utf8_clear(&out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void Utf8ToUtf16String(benchmark::State& state, bool asciiOnly) {
  const std::string text = SaveText(static_cast<size_t>(state.range(0)), asciiOnly);
  for (auto _ : state) benchmark::DoNotOptimize(quorel::runtime::Utf8ToUtf16(text));
}

void Utf16ToUtf8String(benchmark::State& state, bool asciiOnly) {
  const std::u16string text = Utf16Of(SaveText(static_cast<size_t>(state.range(0)), asciiOnly));
  for (auto _ : state) benchmark::DoNotOptimize(quorel::runtime::Utf16ToUtf8(text));
}

// The baseline: a fresh buffer of the output's size, filled by memcpy.
void CopyBytes(benchmark::State& state) {
  const std::string source(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    char* copy = static_cast<char*>(std::malloc(source.size() + 1));
    std::memcpy(copy, source.data(), source.size());
    benchmark::DoNotOptimize(copy);
    std::free(copy);
  }
}

void RegisterAll() {
  for (const bool ascii : {false, true}) {
    const std::string kind = ascii ? "ascii" : "save";
    auto* a = benchmark::RegisterBenchmark(("Utf8ToUtf16/" + kind).c_str(), Utf8ToUtf16, ascii);
    auto* b = benchmark::RegisterBenchmark(("Utf16ToUtf8/" + kind).c_str(), Utf16ToUtf8, ascii);
    auto* c = benchmark::RegisterBenchmark(("Utf8ToUtf16String/" + kind).c_str(), Utf8ToUtf16String,
                                           ascii);
    auto* d = benchmark::RegisterBenchmark(("Utf16ToUtf8String/" + kind).c_str(), Utf16ToUtf8String,
                                           ascii);
    for (size_t size : kSizes) {
      for (auto* benchmark : {a, b, c, d}) benchmark->Arg(static_cast<int64_t>(size));
    }
  }
  // UTF-16 output is twice the input's bytes; UTF-8 output is about the input's units.
  auto* copy = benchmark::RegisterBenchmark("Copy", CopyBytes);
  for (size_t size : kSizes) {
    copy->Arg(static_cast<int64_t>(size));
    copy->Arg(static_cast<int64_t>(2 * size));
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        Times()[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatios() {
  std::printf("\n%-24s %10s %14s %14s %8s\n", "conversion", "size", "time", "copy", "ratio");
  for (const char* kind : {"save", "ascii"}) {
    for (const auto& [name, outFactor] : {std::pair<std::string, size_t>{"Utf8ToUtf16", 2},
                                          {"Utf16ToUtf8", 1},
                                          {"Utf8ToUtf16String", 2},
                                          {"Utf16ToUtf8String", 1}}) {
      for (size_t size : kSizes) {
        const std::string key = name + "/" + kind + "/" + std::to_string(size);
        const std::string copyKey = "Copy/" + std::to_string(size * outFactor);
        const double time = Times()[key];
        const double copy = Times()[copyKey];
        std::printf("%-24s %10zu %11.3f us %11.3f us %7.2fx\n", (name + "/" + kind).c_str(), size,
                    time / 1e3, copy / 1e3, copy > 0 ? time / copy : 0.0);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios();
  return 0;
}
