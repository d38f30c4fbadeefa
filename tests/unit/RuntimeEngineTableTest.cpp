// The choice of an engine from the table of built engines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/EngineTable.h"
#include "runtime/CommandLine.h"

namespace {

using quorel::runtime::BrowserImpl;
using quorel::runtime::BrowserView;
using quorel::runtime::ChooseEngine;
using quorel::runtime::Engine;
using quorel::runtime::EngineEntry;

// An engine that only answers its name.
template <const char* kName>
class NamedEngine : public Engine {
 public:
  const char* Name() const override { return kName; }
  bool Initialize(CefRefPtr<CefCommandLine>) override { return true; }
  void Run() override {}
  void Quit() override {}
  void Post(std::function<void()>) override {}
  void Shutdown() override {}
  std::unique_ptr<BrowserView> CreateView(BrowserImpl&, const CefWindowInfo&) override {
    return nullptr;
  }
};

// Named arrays rather than literals, because a string literal cannot be a template argument for
// NamedEngine and Make.
constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";
constexpr char kNoWindow[] = "no-window";

// Each instance is a plain function without parameters, which is what a table entry stores to
// create its engine when it is chosen.
template <const char* kName>
std::unique_ptr<Engine> Make() {
  return std::make_unique<NamedEngine<kName>>();
}
bool Yes() {
  return true;
}
bool No() {
  return false;
}

// The fields are the name, whether the engine opens windows, a function that tells if it is
// available, and the function that makes it. kFirstMissing differs from this entry only in its
// availability.
const EngineEntry kFirstWindowed{kFirst, true, Yes, Make<kFirst>};
const EngineEntry kFirstMissing{kFirst, true, No, Make<kFirst>};
const EngineEntry kSecondWindowed{kSecond, true, Yes, Make<kSecond>};
const EngineEntry kHeadless{kNoWindow, false, Yes, Make<kNoWindow>};

// Parses argv, lets ChooseEngine pick from the table and returns the chosen engine's name, or
// "none" if it gave no engine. The name is copied into the returned string before the engine is
// destroyed.
std::string Chosen(const std::vector<EngineEntry>& table, const std::vector<std::string>& argv) {
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromVector(argv);
  std::unique_ptr<Engine> engine = ChooseEngine(table, *commandLine);
  return engine ? engine->Name() : "none";
}

TEST(RuntimeEngineTable, ChoosesTheFirstAvailableEngineTheSwitchesAllow) {
  struct Case {
    const char* what;
    std::vector<EngineEntry> table;
    std::vector<std::string> argv;
    const char* chosen;
  };
  // The first available entry wins, so swapping the windowed entries changes the result. Either
  // headless switch rules out windowed entries: {kFirstWindowed, kHeadless} with "--headless"
  // gives kNoWindow, and with kFirstWindowed alone it gives "none" rather than falling back to a
  // window.
  const Case cases[] = {
      {"windowed first", {kFirstWindowed, kHeadless}, {"game"}, kFirst},
      {"order of the table", {kSecondWindowed, kFirstWindowed, kHeadless}, {"game"}, kSecond},
      {"--headless", {kFirstWindowed, kHeadless}, {"game", "--headless"}, kNoWindow},
      {"--headless-script",
       {kFirstWindowed, kHeadless},
       {"game", "--headless-script=a.txt"},
       kNoWindow},
      {"unavailable passed over", {kFirstMissing, kSecondWindowed, kHeadless}, {"game"}, kSecond},
      {"only headless left", {kFirstMissing, kHeadless}, {"game"}, kNoWindow},
      {"--headless without one", {kFirstWindowed}, {"game", "--headless"}, "none"},
      {"empty table", {}, {"game"}, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chosen(c.table, c.argv), c.chosen) << c.what;
  }
}

TEST(RuntimeEngineTable, TheBuiltTableEndsWithTheHeadlessEngine) {
  const auto built = quorel::runtime::BuiltEngines();
  // back() on an empty table would be undefined, so this has to stop the test.
  ASSERT_FALSE(built.empty());
  // Being last makes the headless engine the fallback: since the first available entry wins, it is
  // taken without a switch only when no windowed engine is available.
  EXPECT_FALSE(built.back().windowed);
  EXPECT_STREQ(built.back().name, "headless");
  // Forced headless, whatever else is built.
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromVector({"game", "--headless"});
  std::unique_ptr<Engine> engine = ChooseEngine(built, *commandLine);
  ASSERT_NE(engine, nullptr);
  EXPECT_STREQ(engine->Name(), "headless");
}

}  // namespace
