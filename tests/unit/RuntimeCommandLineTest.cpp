/*
 * Feeds argument vectors to a CefCommandLine and checks how they split into program, switches with
 * values, and plain arguments. The first two tests parse lines of their own; the last goes through
 * the global line, which is process-wide state and has to be cleared again after a test sets it.
 */
#include <gtest/gtest.h>

#include "runtime/CommandLine.h"
#include "runtime/Testing.h"

namespace {

TEST(CommandLine, ReadsBothSwitchFormsAndArguments) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromVector({"thornvale", "--url=client://myapp/a.html", "--type", "renderer",
                        "--enable-inspector", "plain", "--empty=", "--", "--not-a-switch"});
  EXPECT_EQ(line->GetProgram().ToString(), "thornvale");
  EXPECT_EQ(line->GetSwitchValue("url").ToString(), "client://myapp/a.html");
  EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_TRUE(line->HasSwitch("enable-inspector"));
  // A switch without '=' takes the next word as its value unless that word is itself a switch, so
  // "plain" ends up here and not among the arguments.
  EXPECT_EQ(line->GetSwitchValue("enable-inspector").ToString(), "plain");
  EXPECT_TRUE(line->HasSwitch("empty"));
  EXPECT_TRUE(line->GetSwitchValue("empty").empty());
  EXPECT_FALSE(line->HasSwitch("missing"));
  EXPECT_TRUE(line->GetSwitchValue("missing").empty());
  // Only what follows the bare "--" is left as an argument, even though it begins with dashes; the
  // "--" itself is not counted.
  ASSERT_EQ(line->GetArguments().size(), 1u);
  EXPECT_EQ(line->GetArguments()[0].ToString(), "--not-a-switch");
}

TEST(CommandLine, ASwitchBeforeAnotherSwitchHasNoValue) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromVector({"thornvale", "--url", "--headless"});
  EXPECT_TRUE(line->HasSwitch("url"));
  EXPECT_TRUE(line->GetSwitchValue("url").empty());
  EXPECT_TRUE(line->HasSwitch("headless"));
}

TEST(CommandLine, TheGlobalLineIsTheProcessesOrTheOneATestSets) {
  quorel::runtime::testing::SetProcessArguments({"game", "--url=x"});
  EXPECT_EQ(CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("url").ToString(), "x");
  // Without this the replaced arguments would stay in force for the checks below and for later
  // tests in the same process.
  quorel::runtime::testing::ClearProcessArguments();
  // The test binary itself was started without that switch.
  EXPECT_FALSE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("url"));
  EXPECT_FALSE(CefCommandLine::GetGlobalCommandLine()->GetProgram().empty());
}

}  // namespace
