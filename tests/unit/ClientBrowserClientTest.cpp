// BrowserClient as the runtime sees it: the error page, the list of open browsers, the
// empty context menu, the routing of process messages and the stats request it makes when
// it is built.
#include <gtest/gtest.h>

#include <string>

#include "support/SystemTestSupport.h"

namespace {

namespace headless = quorel::runtime::headless;
using systest::FakeBrowser;
using systest::FakeSteam;
using systest::HeadlessHost;

// Inserts its arguments as they are, so callers pass url and text already escaped. Escaping here
// would repeat the client's work and could hide a mistake in it.
std::string ErrorPage(const std::string& url, const std::string& text, int code) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + url + " with error " + text +
         " (" + std::to_string(code) + ").</h2></body></html>";
}

// "myappx" merely begins like the "myapp" host used elsewhere, so the load fails with -302. This
// test takes the whole path through the runtime, while the next one calls OnLoadError directly.
TEST(ClientErrorPageTest, AFailedLoadInTheGameOriginShowsTheErrorPageUnderTheFailedAddress) {
  // Fakes are declared before the host, so they exist before the browser's client is built and are
  // destroyed after the host.
  FakeSteam steam;
  systest::RecordingShell shell;
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  ASSERT_NE(browser, 0);

  systest::StderrOf([&] {
    headless::Navigate(browser, "client://myappx/y");
    headless::RunUntilIdle();
  });
  const headless::NavigationOutcome outcome = headless::LastNavigation(browser);
  // The outcome is read when the error page is already showing, and still reports the failed load.
  EXPECT_EQ(outcome.kind, headless::NavigationOutcome::Kind::Failed);
  EXPECT_EQ(outcome.errorCode, ERR_UNKNOWN_URL_SCHEME);
  const headless::PageState page = headless::Page(browser);
  // The page keeps the failed address as its own, not the address of some separate error document.
  EXPECT_EQ(page.url, "client://myappx/y");
  EXPECT_EQ(page.body, ErrorPage("client://myappx/y", "net::ERR_UNKNOWN_URL_SCHEME", -302));
  // The address that failed to load isn't handed to the shell instead.
  EXPECT_TRUE(shell.Calls().empty());
}

TEST(ClientErrorPageTest, EachLoadErrorReplacesThePageExceptAnAbortedLoad) {
  FakeSteam steam;
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  CefRefPtr<CefBrowser> cefBrowser = HeadlessHost::BrowserOf(browser);
  CefRefPtr<CefFrame> frame = HeadlessHost::FrameOf(browser);
  BrowserClient* client = HeadlessHost::ClientOf(browser);
  ASSERT_TRUE(cefBrowser && frame && client);

  struct Case {
    cef_errorcode_t code;
    std::string text;
    std::string url;
    std::string expectedBody;  // empty: the page stays as it was
  };
  // Markup characters in both address and text must be escaped exactly once: "a<b>" becomes
  // "a&lt;b&gt;", while UTF-8 bytes pass unchanged. An empty text leaves two blanks before the
  // code. The aborted load comes last, so there is an earlier error page that it must leave in
  // place.
  const Case cases[] = {
      {ERR_NAME_NOT_RESOLVED, "net::ERR_NAME_NOT_RESOLVED", "https://example.org/a",
       ErrorPage("https://example.org/a", "net::ERR_NAME_NOT_RESOLVED", -105)},
      {ERR_FAILED, "", "client://myapp/x", ErrorPage("client://myapp/x", "", -2)},
      {ERR_CONNECTION_REFUSED, "a<b>&\"'c", "client://myapp/?q=<script>&x=\"'",
       ErrorPage("client://myapp/?q=&lt;script&gt;&amp;x=&quot;&#39;",
                 "a&lt;b&gt;&amp;&quot;&#39;c", -102)},
      {ERR_TIMED_OUT, "\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0", "client://myapp/y",
       ErrorPage("client://myapp/y", "\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0", -7)},
      {ERR_ABORTED, "net::ERR_ABORTED", "client://myapp/aborted", ""},
  };
  headless::PageState before = headless::Page(browser);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    client->OnLoadError(cefBrowser, frame, c.code, c.text, c.url);
    // The replacement page is loaded through the runtime's queue, so it is run empty before the
    // page is read.
    headless::RunUntilIdle();
    const headless::PageState page = headless::Page(browser);
    if (c.expectedBody.empty()) {
      EXPECT_EQ(page.url, before.url);
      EXPECT_EQ(page.body, before.body);
    } else {
      // The page's address is the raw one, even in the row where the body shows it escaped.
      EXPECT_EQ(page.url, c.url);
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.mimeType, "text/html");
      EXPECT_EQ(page.body, c.expectedBody);
    }
    // Moves the reference on to the page just shown, so the aborted row is compared with the
    // ERR_TIMED_OUT page and not with the start page.
    before = page;
  }
}

TEST(ClientBrowserListTest, TheLoopEndsOnlyWhenTheLastBrowserCloses) {
  FakeSteam steam;
  HeadlessHost host;
  const int main = HeadlessHost::MainBrowser();
  BrowserClient* client = HeadlessHost::ClientOf(main);
  ASSERT_NE(client, nullptr);
  // Holds a reference of the test's own, so the client can still be asked for its count after both
  // browsers have closed.
  CefRefPtr<BrowserClient> keep(client);
  EXPECT_EQ(client->OpenBrowserCount(), 1u);

  const int popup = headless::Popup(main, "client://myapp/index.html");
  systest::StderrOf([] { headless::RunUntilIdle(); });
  ASSERT_NE(popup, 0);
  // The popup is counted by the same client as its opener, which is why closing the main browser
  // alone must not end the loop.
  EXPECT_EQ(client->OpenBrowserCount(), 2u);

  headless::Close(main);
  headless::RunUntilIdle();
  // Closing the first browser takes the count from 2 to 1, and the quit waits for 0.
  EXPECT_FALSE(headless::QuitRequested());
  EXPECT_EQ(client->OpenBrowserCount(), 1u);
  EXPECT_EQ(headless::Browsers(), std::vector<int>{popup});

  headless::Close(popup);
  headless::RunUntilIdle();
  EXPECT_TRUE(headless::QuitRequested());
  EXPECT_EQ(client->OpenBrowserCount(), 0u);
}

TEST(ClientBrowserListTest, ClosingAnUnknownBrowserRemovesNothingAndQuitsOnlyWhenTheListIsEmpty) {
  FakeSteam steam;
  HeadlessHost host;
  const int main = HeadlessHost::MainBrowser();
  BrowserClient* client = HeadlessHost::ClientOf(main);
  ASSERT_NE(client, nullptr);
  // Its identifier differs from that of the one listed browser, so the search through the list
  // finds nothing.
  CefRefPtr<FakeBrowser> stranger = new FakeBrowser(main + 100);

  client->OnBeforeClose(stranger);
  headless::RunUntilIdle();
  EXPECT_EQ(client->OpenBrowserCount(), 1u);
  EXPECT_FALSE(headless::QuitRequested());

  // A client that never had a browser: nothing is removed here either, but its list is empty, so
  // the close asks for the quit. The check above found no quit requested, so the request seen
  // below comes from this client.
  CefRefPtr<BrowserClient> lonely = new BrowserClient();
  lonely->OnBeforeClose(stranger);
  EXPECT_EQ(lonely->OpenBrowserCount(), 0u);
  EXPECT_TRUE(headless::QuitRequested());
}

TEST(ClientContextMenuTest, EveryFrameGetsAnEmptyMenu) {
  FakeSteam steam;
  HeadlessHost host;
  const int browser = HeadlessHost::MainBrowser();
  const int64_t child = headless::AddFrame(browser, "client://myapp/css/a.css");
  systest::StderrOf([] { headless::RunUntilIdle(); });
  // Zero means that no frame was added, and the child menu check below would then test nothing.
  ASSERT_NE(child, 0);
  EXPECT_EQ(headless::ContextMenu(browser), 0);
  EXPECT_EQ(headless::ContextMenu(browser, child), 0);
}

// Builds by hand the message the renderer's side of the router sends, so the browser's side can be
// tested without a renderer. The positions and types must match what the router reads.
CefRefPtr<CefProcessMessage> RouterQuery(const std::string& request) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("cefQueryMsg");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetDouble(0, 1);  // context
  args->SetDouble(1, 1);  // frame
  // An arbitrary number that the reply must carry back, as it ties the answer to its question.
  args->SetInt(2, 7);     // request
  args->SetString(3, request);
  args->SetBool(4, false);
  return message;
}

TEST(ClientProcessMessageTest, RouterMessagesGoToTheRouterAndOnlyOpenUrlIsTakenBesides) {
  FakeSteam steam;
  systest::RecordingShell shell;
  CefRefPtr<BrowserClient> client = new BrowserClient();
  CefRefPtr<FakeBrowser> browser = new FakeBrowser();

  bool handled = false;
  const std::string output = systest::StderrOf([&] {
    handled = client->OnProcessMessageReceived(browser, PID_RENDERER, RouterQuery("StorageGet k"));
  });
  EXPECT_TRUE(handled);
  EXPECT_EQ(output, "OnQuery StorageGet k\n");
  // Fatal, because the lines below index the first sent message.
  ASSERT_EQ(browser->sent.size(), 1u);
  EXPECT_EQ(browser->sent[0].first, PID_RENDERER);
  CefRefPtr<CefListValue> reply = browser->sent[0].second->GetArgumentList();
  EXPECT_EQ(browser->sent[0].second->GetName().ToString(), "cefQueryMsg");
  // The reply holds the request number at 1, the success flag at 2, the error code at 3 and the
  // error text at 4. Nothing is stored under k, so it is a failure with code 1.
  EXPECT_EQ(reply->GetInt(1), 7);
  EXPECT_FALSE(reply->GetBool(2));
  EXPECT_EQ(reply->GetInt(3), 1);
  EXPECT_EQ(reply->GetString(4).ToString(), "Empty file or not found");

  struct Case {
    const char* name;
    bool handled;
  };
  // The name must match exactly, including case. "cefQuery" is refused too: the router listens for
  // "cefQueryMsg".
  const Case cases[] = {
      {"openUrl", true},  {"openurl", false},  {"openUrlX", false},
      {"OpenUrl", false}, {"cefQuery", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.Calls().clear();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(c.name);
    message->GetArgumentList()->SetString(0, "https://example.org/");
    systest::StderrOf([&] {
      EXPECT_EQ(client->OnProcessMessageReceived(browser, PID_RENDERER, message), c.handled);
      // The address is opened on the opener's own thread; without this wait the shell's calls
      // could be counted too early.
      client->waitForLinkOpener();
    });
    EXPECT_EQ(shell.Calls().size(), c.handled ? 1u : 0u);
  }
  // Still the one router reply: neither openUrl nor a refused message sends anything back to the
  // renderer.
  EXPECT_EQ(browser->sent.size(), 1u);
}

TEST(ClientStatsRequestTest, TheClientAsksForTheUsersStatsOnlyWhenBothInterfacesExist) {
  struct Case {
    bool user;
    bool userStats;
    // 41 is the call handle the fake gives out; 0 means that no request was made.
    SteamAPICall_t expected;
  };
  const Case cases[] = {{true, true, 41}, {false, true, 0}, {true, false, 0}, {false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + "/" + std::to_string(c.userStats));
    FakeSteam steam;
    // The interfaces are removed before the client is built, because the request is made in its
    // constructor and a later change would come too late.
    steam.withUser = c.user;
    steam.withUserStats = c.userStats;
    CefRefPtr<BrowserClient> client = new BrowserClient();
    EXPECT_EQ(client->StatsRequestCall(), c.expected);
    const std::vector<std::string> expectedCalls =
        c.expected ? std::vector<std::string>{"RequestUserStats 76561197960287930"}
                   : std::vector<std::string>{};
    // With either interface missing the list is empty, so the client doesn't start a request it
    // can't finish.
    EXPECT_EQ(steam.calls, expectedCalls);
  }
}

}  // namespace
