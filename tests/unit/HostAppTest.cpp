// The host on the headless engine: the game window it opens, the start address, the guard
// that keeps navigation inside the game, and the query functions of every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SystemTestSupport.h"

namespace {

namespace headless = quorel::runtime::headless;
using systest::HeadlessHost;

// Starts the host on a headless engine and checks it from two sides: what the engine saw, such as
// the window, the page and the navigation outcome, and what reached the recording shell or stderr.
// Most steps run inside StderrOf, because the printed lines are part of what is compared, and
// RunUntilIdle delivers the messages between the page side and the browser side. Opening an
// outside address needs waitForLinkOpener as well before its results are looked at. One test does
// without the engine and calls HostApp directly with a fake browser.
const std::filesystem::path kArchiveFolder =
    std::filesystem::path(QUOREL_SYSTEM_FIXTURES) / "archive";

class HostAppTest : public ::testing::Test {
 protected:
  // Both fakes are built before a test body creates its host and destroyed after it, so they cover
  // the host's start-up and shutdown.
  systest::FakeSteam steam_;
  systest::RecordingShell shell_;
};

TEST_F(HostAppTest, TheGameWindowIsMaximisedWithoutClippingStylesAndCarriesTheIcon) {
  HeadlessHost host;
  ASSERT_TRUE(host.started());
  ASSERT_EQ(headless::Browsers().size(), 1u);
  const headless::WindowState window = headless::Window(HeadlessHost::MainBrowser());
  EXPECT_EQ(window.title, "Thornvale");
#ifdef _WIN32
  // Read back from the real window: Windows gives every top-level window WS_CLIPSIBLINGS
  // and every captioned one WS_EX_WINDOWEDGE on its own; the rest is what was asked.
  EXPECT_EQ(window.style & ~static_cast<DWORD>(WS_CLIPSIBLINGS),
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE));
  // Follows from the equality above, but states the clipping rule by itself, so a failure points
  // straight at it.
  EXPECT_EQ(window.style & WS_CLIPCHILDREN, 0u);
  EXPECT_EQ(window.exStyle & ~static_cast<DWORD>(WS_EX_WINDOWEDGE), 0u);
  EXPECT_GT(window.width, 0);
  EXPECT_GT(window.height, 0);
#else
  // Here the window keeps the values as they were asked for, so no bits are masked out and
  // position and size still read CW_USEDEFAULT.
  EXPECT_EQ(window.style, static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE));
  EXPECT_EQ(window.style & (WS_CLIPCHILDREN | WS_CLIPSIBLINGS), 0u);
  EXPECT_EQ(window.exStyle, 0u);
  EXPECT_EQ(window.x, CW_USEDEFAULT);
  EXPECT_EQ(window.y, CW_USEDEFAULT);
  EXPECT_EQ(window.width, CW_USEDEFAULT);
  EXPECT_EQ(window.height, CW_USEDEFAULT);
#endif
  EXPECT_NE(window.icon, nullptr);
  EXPECT_EQ(window.iconSizes, (std::vector<int>{16, 32, 48, 64, 256}));
}

TEST_F(HostAppTest, TheStartAddressIsTheUrlSwitchOrElseTheArchivesStartPage) {
  struct Case {
    // The value may follow an equals sign or come as the next argument. No switch and an empty
    // value both lead to the start page.
    std::vector<std::string> switches;
    std::string url;
    const char* file;
  };
  const Case cases[] = {
      {{}, "client://myapp/index.html", "index.html"},
      {{"--url=client://myapp/css/a.css"}, "client://myapp/css/a.css", "css/a.css"},
      {{"--url", "client://myapp/js/x.js"}, "client://myapp/js/x.js", "js/x.js"},
      {{"--url="}, "client://myapp/index.html", "index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string output = systest::StderrOf([&] {
      // The host lives inside the lambda, so output from its start to its shutdown is captured,
      // and the next case begins without it.
      HeadlessHost host(c.switches);
      const headless::PageState page = headless::Page(HeadlessHost::MainBrowser());
      EXPECT_EQ(page.url, c.url);
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.body, systest::ReadFileBytes(kArchiveFolder / c.file));
    });
    // The scheme's debugger line for the one request.
    EXPECT_EQ(output, std::string(c.file) + "\n");
  }
}

TEST_F(HostAppTest, NavigationLeavesTheGameOnlyThroughTheBrowserSide) {
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  struct Case {
    std::string url;
    bool cancelled;
    std::string result;  // the line openUrl writes when cancelled
  };
  const Case cases[] = {
      {"client://myapp/x", false, ""},
      {"client://myapp", false, ""},
      {"client://myappfoo", false, ""},
      {"client://myap", true, "WinQuorel openUrl error: 5\n"},
      {"Client://myapp/x", true, "WinQuorel openUrl error: 5\n"},
      {"https://example.org", true, "WinQuorel openUrl success\n"},
      {"mailto:a@b", true, "WinQuorel openUrl success\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The shell lasts for the whole test, so the previous case's calls must go before the check
    // for emptiness below.
    shell_.Calls().clear();
    const std::string atOnce = systest::StderrOf([&] { headless::Navigate(browser, c.url); });
    // The message crosses to the browser side later, through the loop.
    EXPECT_TRUE(shell_.Calls().empty());
    EXPECT_EQ(atOnce.find("OnBeforeNavigation"), std::string::npos);
    const std::string later = systest::StderrOf([&] {
      headless::RunUntilIdle();
      // The opening finishes apart from the loop; without this wait its result line could miss the
      // captured text and the shell's files could be read too early.
      HeadlessHost::ClientOf(browser)->waitForLinkOpener();
    });
    EXPECT_EQ(
        headless::LastNavigation(browser).kind == headless::NavigationOutcome::Kind::Cancelled,
        c.cancelled);
    if (c.cancelled) {
      // Compared whole: the line with the address comes first, the result second, and nothing else
      // may be printed.
      EXPECT_EQ(later, "WinQuorel OnBeforeNavigation " + c.url + "\n" + c.result);
    } else {
      // An allowed navigation may print other lines, so the absence of this one is what counts.
      EXPECT_EQ(later.find("OnBeforeNavigation"), std::string::npos) << later;
    }
    const bool opened = c.result == "WinQuorel openUrl success\n";
    EXPECT_EQ(shell_.Files(), opened ? std::vector<std::wstring>{CefString(c.url).ToWString()}
                                     : std::vector<std::wstring>{});
  }
}

// Argument 0 is the address, argument 1 whether the user started the navigation.
TEST_F(HostAppTest, ACancelledNavigationSendsOpenUrlWithTheAddressAndTheUserGesture) {
  // No engine runs here. The fake browser keeps what the app sends as pairs of target process and
  // message.
  CefRefPtr<HostApp> app = new HostApp();
  CefRefPtr<systest::FakeBrowser> browser = new systest::FakeBrowser();
  struct Case {
    const char* url;
    bool userGesture;
  };
  const Case cases[] = {{"https://example.org/a?b=c", true},
                        {"https://example.org/a?b=c", false},
                        {"client://myappfoo/x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.userGesture ? " gesture" : " script"));
    browser->sent.clear();
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(c.url);
    request->SetUserGesture(c.userGesture);
    const bool leaves = std::string(c.url).rfind("client://myapp", 0) != 0;
    EXPECT_EQ(app->OnBeforeNavigation(browser, nullptr, request, NAVIGATION_LINK_CLICKED, false),
              leaves);
    // Stops the test on a wrong count, because sent[0] is read below.
    ASSERT_EQ(browser->sent.size(), leaves ? 1u : 0u);
    if (leaves) {
      EXPECT_EQ(browser->sent[0].first, PID_BROWSER);
      CefRefPtr<CefProcessMessage> message = browser->sent[0].second;
      EXPECT_EQ(message->GetName().ToString(), "openUrl");
      CefRefPtr<CefListValue> arguments = message->GetArgumentList();
      ASSERT_EQ(arguments->GetSize(), 2u);
      EXPECT_EQ(arguments->GetString(0).ToString(), c.url);
      // Checked apart from the value, so that an argument of another type cannot pass for the
      // false of the script case.
      EXPECT_EQ(arguments->GetType(1), VTYPE_BOOL);
      EXPECT_EQ(arguments->GetBool(1), c.userGesture);
    }
  }
}

// The engine tells a user's click from the page's own navigation, and the browser side
// lets the page open outside addresses on its own only once a second.
TEST_F(HostAppTest, ScriptNavigationsOutsideTheGameAreRateLimitedClicksAreNot) {
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  constexpr int kScripted = 20;
  const std::string output = systest::StderrOf([&] {
    for (int i = 0; i < kScripted; ++i) {
      headless::NavigateByScript(browser, "https://example.org/script");
      // Delivers the message of this navigation before the next one is made.
      headless::RunUntilIdle();
      EXPECT_EQ(headless::LastNavigation(browser).kind,
                headless::NavigationOutcome::Kind::Cancelled);
    }
    // Comes straight after the burst, when another scripted address would probably be refused, and
    // has to be opened all the same.
    headless::Navigate(browser, "https://example.org/click");
    headless::RunUntilIdle();
    HeadlessHost::ClientOf(browser)->waitForLinkOpener();
  });
  std::vector<std::wstring> files = shell_.Files();
  // The first scripted address and the click must both be there; front, back and pop_back below
  // rely on it.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.back(), L"https://example.org/click");
  files.pop_back();
  // The first scripted one went out; of the rest, at most one a second of the run.
  EXPECT_EQ(files.front(), L"https://example.org/script");
  // A bound and not an exact count, because a slow run may last several seconds and let more
  // through. Fewer than 10 of 20 leaves room for that and still fails if there is no limit.
  EXPECT_LT(files.size(), static_cast<size_t>(kScripted) / 2);
  size_t refused = 0;
  for (size_t at = output.find("WinQuorel openUrl error: 5\n"); at != std::string::npos;
       at = output.find("WinQuorel openUrl error: 5\n", at + 1)) {
    ++refused;
  }
  // Openings and refusals have to add up: with 1 scripted address opened, 19 refusals must have
  // been printed, so no request may vanish silently.
  EXPECT_EQ(refused, kScripted - files.size());
}

TEST_F(HostAppTest, EveryFramesPageHasTheQueryFunctions) {
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  const int64_t child = headless::AddFrame(browser, "client://myapp/sub/dir/file.txt");
  systest::StderrOf([&] {
    headless::RunUntilIdle();
    // Moves the main frame to a second page, so the functions must be present after a navigation
    // and not just on the start page.
    headless::Navigate(browser, "client://myapp/css/a.css");
    headless::RunUntilIdle();
  });
  // Frame 0 is the main frame, child the one added above.
  for (int64_t frame : {int64_t{0}, child}) {
    SCOPED_TRACE(frame);
    CefRefPtr<CefV8Context> context = headless::Context(browser, frame);
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->GetGlobal()->GetValue("cefQuery")->IsFunction());
    EXPECT_TRUE(context->GetGlobal()->GetValue("cefQueryCancel")->IsFunction());
  }
}

TEST_F(HostAppTest, QueriesFromThePageReachTheCommandsThroughTheRouter) {
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  const int64_t child = headless::AddFrame(browser, "client://myapp/index.html");
  systest::StderrOf([] { headless::RunUntilIdle(); });

  struct Case {
    std::string request;
    int64_t frame;
    systest::Answer answer;
  };
  // The cases share one host and run in order: the child frame's StorageGet reads the v that the
  // main frame stored just before. Command names are case-sensitive, so storageset is taken by no
  // command and ends like Bogus, as a cancelled query.
  const Case cases[] = {
      {"Bogus", 0, systest::Failure(-1, "The query has been canceled")},
      {"storageset k v", 0, systest::Failure(-1, "The query has been canceled")},
      {"StorageSet k v", 0, systest::Success("")},
      {"StorageGet k", child, systest::Success("v")},
      {"StorageGet missing", 0, systest::Failure(1, "Empty file or not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string error;
    const int query = headless::Query(browser, c.request, false, c.frame, &error);
    ASSERT_GT(query, 0) << error;
    // The query has to cross to the browser side first, so there can be no answer until the loop
    // runs.
    EXPECT_FALSE(headless::Answer(query).answered);
    const std::string output = systest::StderrOf([] { headless::RunUntilIdle(); });
    EXPECT_EQ(output, "OnQuery " + c.request + "\n");
    const headless::QueryAnswer answer = headless::Answer(query);
    EXPECT_TRUE(answer.answered);
    // A second answer to the same query would raise this count.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ((systest::Answer{answer.success, answer.code, answer.text}), c.answer);
  }
}

}  // namespace
