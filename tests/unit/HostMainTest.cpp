// The main routine as the entry point runs it, on the headless engine with the window
// refused (so the loop ends by itself): what it asks of Steam in the main process and in a
// runtime sub-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostMain.h"
#include "support/SystemTestSupport.h"

namespace {

// Records the start-up call and the overlay corner besides what FakeSteam records.
class OverlayUtils : public systest::FakeUtils {
 public:
  using FakeUtils::FakeUtils;
  void SetOverlayNotificationPosition(ENotificationPosition position) override {
    positions.push_back(static_cast<int>(position));
  }
  std::vector<int> positions;
};

class StartupSteam : public systest::FakeSteam {
 public:
  bool Init() override {
    ++inits;
    return true;
  }
  ISteamUtils* Utils() override { return withUtils ? &overlay : nullptr; }
  int inits = 0;
  OverlayUtils overlay{calls};
};

struct HostRun {
  int exitCode = 0;
  std::string output;
};

HostRun RunHostMain(const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {"thornvale"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  quorel::runtime::testing::SetProcessArguments(argv);
  HostRun run;
  run.output = systest::StderrOf([&] { run.exitCode = HostMain(GetModuleHandleW(nullptr)); });
  quorel::runtime::testing::ClearProcessArguments();
  return run;
}

const std::vector<std::string> kMainProcess = {"--headless", "--headless-refuse-windows"};

TEST(HostMainTest, TheOverlayCornerIsTheTopRightWhenTheUtilitiesAreThere) {
  StartupSteam steam;
  systest::RecordingShell shell;
  const HostRun run = RunHostMain(kMainProcess);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(steam.inits, 1);
  EXPECT_EQ(steam.overlay.positions, std::vector<int>{1});
  EXPECT_EQ(k_EPositionTopRight, 1);
}

TEST(HostMainTest, WithoutTheUtilitiesTheOverlayCornerIsSkippedAndTheStartGoesOn) {
  StartupSteam steam;
  steam.withUtils = false;
  systest::RecordingShell shell;
  const HostRun run = RunHostMain(kMainProcess);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(steam.inits, 1);
  EXPECT_TRUE(steam.overlay.positions.empty());
  // The start went on to the window (which the engine refused here).
  EXPECT_NE(run.output.find("the game window could not be created"), std::string::npos)
      << run.output;
}

TEST(HostMainTest, ARuntimeSubProcessReturnsTheRuntimesResultAndNeverTouchesSteam) {
  StartupSteam steam;
  const HostRun run = RunHostMain({"--type=renderer"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(steam.inits, 0);
  EXPECT_TRUE(steam.overlay.positions.empty());
  EXPECT_TRUE(steam.calls.empty());
}

}  // namespace
