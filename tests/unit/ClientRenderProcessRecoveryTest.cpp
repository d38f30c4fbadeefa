// What the client does when a page's process ends: the decision (reload once, the error page
// for an end soon after another) and the client carrying it out on the headless engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/RenderProcessRecovery.h"
#include "support/SystemTestSupport.h"

namespace {

namespace headless = quorel::runtime::headless;
using Action = RenderProcessRecovery::Action;
using Clock = RenderProcessRecovery::Clock;
using std::chrono::milliseconds;
using systest::FakeSteam;
using systest::HeadlessHost;

TEST(ClientRenderProcessRecoveryTest, ReloadsOnceThenShowsTheErrorPageForAnEndWithinTheGrace) {
  struct Step {
    int browser;
    milliseconds at;
    Action expected;
  };
  const Step steps[] = {
      {1, milliseconds(0), Action::kReload},
      {1, milliseconds(9999), Action::kShowErrorPage},   // within 10 s of the one before
      {1, milliseconds(19998), Action::kShowErrorPage},  // within 10 s of the second
      {2, milliseconds(20000), Action::kReload},         // each browser counts its own ends
      {1, milliseconds(29998), Action::kReload},         // exactly 10 s after the one before
      {1, milliseconds(50000), Action::kReload},
  };
  RenderProcessRecovery recovery;
  const Clock::time_point start = Clock::now();
  for (const Step& step : steps) {
    SCOPED_TRACE("browser " + std::to_string(step.browser) + " at " +
                 std::to_string(step.at.count()) + " ms");
    EXPECT_EQ(recovery.Decide(step.browser, start + step.at), step.expected);
  }
  recovery.Forget(1);
  EXPECT_EQ(recovery.Decide(1, start + milliseconds(50001)), Action::kReload)
      << "a closed browser's history went with it";
}

TEST(ClientRenderProcessRecoveryTest, TheClientReloadsThePageThenShowsTheErrorPage) {
  FakeSteam steam;
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  CefRefPtr<CefBrowser> cefBrowser = HeadlessHost::BrowserOf(browser);
  BrowserClient* client = HeadlessHost::ClientOf(browser);
  ASSERT_TRUE(cefBrowser && client);
  headless::Navigate(browser, "client://myapp/index.html");
  systest::StderrOf([] { headless::RunUntilIdle(); });
  const std::string page = headless::Page(browser).body;
  ASSERT_FALSE(page.empty());

  // The page is replaced by the client's load, so what shows afterwards is the client's doing.
  CefRefPtr<CefFrame> frame = HeadlessHost::FrameOf(browser);
  frame->LoadString("<p>frozen</p>", "client://myapp/index.html");
  headless::RunUntilIdle();
  const std::string first = systest::StderrOf([&] {
    client->OnRenderProcessTerminated(cefBrowser, TS_PROCESS_CRASHED);
    headless::RunUntilIdle();
  });
  EXPECT_NE(first.find("WinQuorel OnRenderProcessTerminated crashed; reloading "
                       "client://myapp/index.html\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(headless::Page(browser).body, page) << "the page was not loaded again";

  const std::string second = systest::StderrOf([&] {
    client->OnRenderProcessTerminated(cefBrowser, TS_PROCESS_OOM);
    headless::RunUntilIdle();
  });
  EXPECT_NE(second.find("WinQuorel OnRenderProcessTerminated ran out of memory; showing the "
                        "error page\n"),
            std::string::npos)
      << second;
  const headless::PageState shown = headless::Page(browser);
  EXPECT_EQ(shown.url, "client://myapp/index.html");
  EXPECT_EQ(shown.body,
            "<html><body bgcolor=\"white\"><h2>Failed to load URL client://myapp/index.html with "
            "error net::ERR_OUT_OF_MEMORY (-13).</h2></body></html>");
}

}  // namespace
