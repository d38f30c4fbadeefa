// The runtime's own behaviour on the headless engine: process model, thread
// of scheme factories, order of navigation events, the process-message
// boundary, popups and closing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/Headless.h"
#include "runtime/ProcessExit.h"
#include "runtime/Runtime.h"
#include "runtime/Testing.h"

namespace headless = quorel::runtime::headless;

namespace {

// The log the client and the app write to, so that one sequence shows the order of calls across
// both. It outlives each test, which is why SetUp clears it. The scheme factories do not write to
// it: they run on IO threads and the vector has no lock.
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

// Records the callbacks it gets as lines in Events() and keeps the open browsers, which decide
// when the loop is told to quit. Tests steer it through keepOpen and takeConsole.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // Names the sender as the runtime reported it, so a message with a wrong source shows up as
    // "from ?" in the comparison.
    Events().push_back("browser got " + message->GetName().ToString() + " " +
                       message->GetArgumentList()->GetString(0).ToString() +
                       (source == PID_RENDERER ? " from renderer" : " from ?"));
    return true;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    Events().push_back("created " + std::to_string(browser->GetIdentifier()));
    browsers.push_back(browser);
  }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    Events().push_back("doclose " + std::to_string(browser->GetIdentifier()));
    // True holds the close back, and the browser then stays open until it is asked again.
    return keepOpen;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    Events().push_back("beforeclose " + std::to_string(browser->GetIdentifier()));
    for (auto it = browsers.begin(); it != browsers.end(); ++it) {
      // Compared with IsSame because the runtime may hand over a different object for the same
      // browser. The erase invalidates the iterator, so the loop has to end right after it.
      if ((*it)->IsSame(browser)) {
        browsers.erase(it);
        break;
      }
    }
    // Only the last browser to go ends the loop; closing a page while its popup is open must not.
    if (browsers.empty()) CefQuitMessageLoop();
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override {
    Events().push_back("loadstart");
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
    Events().push_back("loadend " + std::to_string(status));
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString&,
                   const CefString& url) override {
    Events().push_back("loaderror " + std::to_string(code) + " " + url.ToString());
  }

  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                        const CefString&, int) override {
    Events().push_back("console " + std::to_string(level) + " " + message.ToString());
    return takeConsole;
  }

  bool keepOpen = false;
  bool takeConsole = false;  // true: the runtime prints no console line
  std::vector<CefRefPtr<CefBrowser>> browsers;

  QUOREL_IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Serves a page for every address under its domain and notes which thread asked. The body repeats
// the requested address, so a test can tell from the body which page was loaded.
class Pages : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString& scheme,
                                       CefRefPtr<CefRequest> request) override {
    // Set anew by each request, so it tells about the latest one only. Testing both threads rules
    // out a runtime that claims to be on every thread at once.
    onIoThread = CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI);
    requests.push_back(scheme.ToString() + " " + request->GetURL().ToString());
    std::string body = "<p>" + request->GetURL().ToString() + "</p>";
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }
  std::atomic<bool> onIoThread{false};
  std::vector<std::string> requests;  // written on the IO thread, read after RunUntilIdle

  QUOREL_IMPLEMENT_REFCOUNTING(Pages);
};

// The app on both sides of the process model: browser process and render process callbacks go to
// the same object and the same log. It also decides which navigations are cancelled.
class RecordingApp : public CefApp,
                     public CefBrowserProcessHandler,
                     public CefRenderProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextInitialized() override { Events().push_back("context initialized"); }
  bool OnBeforeNavigation(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                          NavigationType, bool) override {
    const std::string url = request->GetURL().ToString();
    Events().push_back("navigation " + url);
    // True cancels. Searching backwards from position 0 can match only at the start, so this tests
    // for a prefix; an empty cancelPrefix would match, and so cancel, every address.
    return url.rfind(cancelPrefix, 0) == 0;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context>) override {
    Events().push_back("context created");
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                         CefRefPtr<CefV8Context>) override {
    Events().push_back("context released");
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    Events().push_back("renderer got " + message->GetName().ToString() +
                       (source == PID_BROWSER ? " from browser" : " from ?"));
    return true;
  }

  // Navigations to addresses that begin with this are cancelled.
  std::string cancelPrefix = "blocked:";

  QUOREL_IMPLEMENT_REFCOUNTING(RecordingApp);
};

// Starts the runtime on the headless engine with a fresh app, client and page factory for each
// test, and shuts it down afterwards. Tests act through headless:: calls, run the loop until idle,
// then compare Events().
class HeadlessRuntime : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before CefInitialize, so that the log holds this run's "context initialized" and
    // nothing from the test before.
    Events().clear();
    quorel::runtime::testing::SetProcessArguments({"test", "--headless"});
    CefSettings settings;
    settings.size = sizeof(cef_settings_t);
    settings.no_sandbox = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
    pages = new Pages();
    CefRegisterSchemeHandlerFactory("client", "myapp", pages.get());
    // The context callback comes from the loop and not from CefInitialize, so this pass is what
    // puts "context initialized" in the log.
    headless::RunUntilIdle();
  }
  void TearDown() override {
    // Tests may leave browsers open; they are closed and the loop is drained here so that
    // CefShutdown finds none. A test that set keepOpen has to reset it, or its browsers would
    // refuse this close.
    for (int id : headless::Browsers()) headless::Close(id);
    headless::RunUntilIdle();
    CefShutdown();
    quorel::runtime::testing::ClearProcessArguments();
  }
  // Creates a browser and runs the loop until its first load is done, so on return the load events
  // are already logged. The first browser opened in a test gets identifier 1, which the tests use
  // directly.
  CefRefPtr<CefBrowser> Open(const std::string& url) {
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "test window");
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), url, CefBrowserSettings(), nullptr);
    headless::RunUntilIdle();
    return browser;
  }

  CefRefPtr<RecordingApp> app = new RecordingApp();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<Pages> pages;
};

TEST(RuntimeProcess, ASubProcessGetsItsExitCodeAndTheMainProcessMinusOne) {
  quorel::runtime::testing::SetProcessArguments({"test", "--type=renderer"});
  // Zero or more means that the process was a sub-process and should end with that code; -1 tells
  // the main process to carry on with its start.
  EXPECT_GE(CefExecuteProcess(CefMainArgs(), nullptr, nullptr), 0);
  quorel::runtime::testing::SetProcessArguments({"test", "--url=x"});
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(), nullptr, nullptr), -1);
  quorel::runtime::testing::ClearProcessArguments();
}

TEST(RuntimeProcess, InitializeRefusesSettingsOfAnotherSize) {
  quorel::runtime::testing::SetProcessArguments({"test", "--headless"});
  CefSettings settings;
  // One byte short of the real structure stands for a caller built against another layout.
  settings.size = sizeof(cef_settings_t) - 1;
  EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  quorel::runtime::testing::ClearProcessArguments();
}

TEST_F(HeadlessRuntime, ContextIsReadyFromTheLoopAndPagesComeFromTheIoThread) {
  // This single event came from the loop pass in SetUp; no browser event may precede it.
  EXPECT_EQ(Events(), std::vector<std::string>{"context initialized"});
  Events().clear();
  CefRefPtr<CefBrowser> browser = Open("client://myapp/index.html");
  ASSERT_TRUE(browser);
  // The order is the contract: the browser exists before its navigation is checked, and the script
  // context appears after the load has started but before it ends.
  EXPECT_EQ(Events(), (std::vector<std::string>{"created 1", "navigation client://myapp/index.html",
                                                "loadstart", "context created", "loadend 200"}));
  EXPECT_TRUE(pages->onIoThread);
  EXPECT_EQ(pages->requests, std::vector<std::string>{"client client://myapp/index.html"});
  EXPECT_EQ(headless::Page(1).body, "<p>client://myapp/index.html</p>");
}

TEST_F(HeadlessRuntime, ConsoleMessagesReachTheClientWithTheirLevelAndArePrintedWithIt) {
  Open("client://myapp/index.html");
  struct Case {
    const char* function;
    bool taken;
    cef_log_severity_t level;
    const char* printed;
  };
  // Covers how each console function maps to a severity and a printed prefix. "table" has no
  // severity of its own and prints like "log". The printed line has the line break turned into a
  // blank, so one message stays on one line. The last row shows that a message the client takes is
  // not printed.
  const Case cases[] = {
      {"log", false, LOGSEVERITY_INFO, "console: two lines\n"},
      {"info", false, LOGSEVERITY_INFO, "console: two lines\n"},
      {"warn", false, LOGSEVERITY_WARNING, "console warn: two lines\n"},
      {"error", false, LOGSEVERITY_ERROR, "console error: two lines\n"},
      {"debug", false, LOGSEVERITY_VERBOSE, "console debug: two lines\n"},
      {"table", false, LOGSEVERITY_DEFAULT, "console: two lines\n"},
      {"error", true, LOGSEVERITY_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + (c.taken ? " taken" : ""));
    Events().clear();
    client->takeConsole = c.taken;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(headless::ConsoleMessage(1, c.function, "two\nlines"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    // The client gets the text with its line break intact; only the printed form is flattened. It
    // is told the same whether it takes the message or not.
    EXPECT_EQ(Events(),
              std::vector<std::string>{"console " + std::to_string(c.level) + " two\nlines"});
  }
  // The result tells whether the browser exists, and 99 was never opened.
  EXPECT_FALSE(headless::ConsoleMessage(99, "log", "no such browser"));
}

TEST_F(HeadlessRuntime, NavigationOutcomes) {
  Open("client://myapp/index.html");
  struct Case {
    const char* url;
    headless::NavigationOutcome::Kind kind;
    int error;
  };
  // Outcomes by cause: the first address matches the app's default cancelPrefix; "otherdomain" has
  // no factory, since only "myapp" was registered for the client scheme; the https address fails
  // at name resolution; about:blank loads without a factory.
  const Case cases[] = {
      {"blocked:thing", headless::NavigationOutcome::Kind::Cancelled, 0},
      {"client://myapp/other.html", headless::NavigationOutcome::Kind::Loaded, 0},
      {"client://otherdomain/x", headless::NavigationOutcome::Kind::Failed, ERR_UNKNOWN_URL_SCHEME},
      {"https://example.org/", headless::NavigationOutcome::Kind::Failed, ERR_NAME_NOT_RESOLVED},
      {"about:blank", headless::NavigationOutcome::Kind::Loaded, 0},
  };
  for (const Case& c : cases) {
    Events().clear();
    headless::Navigate(1, c.url);
    headless::RunUntilIdle();
    const headless::NavigationOutcome outcome = headless::LastNavigation(1);
    EXPECT_EQ(outcome.kind, c.kind) << c.url;
    EXPECT_EQ(outcome.errorCode, c.error) << c.url;
    ASSERT_FALSE(Events().empty());
    // Every outcome starts with the check, so even an address that cannot be loaded is put to the
    // app first.
    EXPECT_EQ(Events().front(), std::string("navigation ") + c.url);
  }
}

// The windowed engine asks the same: no address is exempt from the check,
// in the main frame or in a subframe.
TEST_F(HeadlessRuntime, PlaceholderAddressesPassTheNavigationCheckInEveryFrame) {
  Open("client://myapp/index.html");
  const int64_t child = headless::AddFrame(1, "client://myapp/child.html");
  headless::RunUntilIdle();
  // Changed only after both frames have loaded, so the pages compared at the end come from
  // navigations that were allowed.
  app->cancelPrefix = "about:";
  // Frame 0 stands for the main frame here, as the page checks after the loops show.
  for (const int64_t frame : {int64_t{0}, child}) {
    for (const char* url : {"about:blank", "about:srcdoc", "about:blank#top"}) {
      Events().clear();
      headless::Navigate(1, url, frame);
      headless::RunUntilIdle();
      // The whole log is compared, not just its front: a cancelled navigation must not start a
      // load or release the frame's context.
      EXPECT_EQ(Events(), std::vector<std::string>{std::string("navigation ") + url})
          << url << " in frame " << frame;
      EXPECT_EQ(headless::LastNavigation(1, frame).kind,
                headless::NavigationOutcome::Kind::Cancelled)
          << url << " in frame " << frame;
    }
  }
  // Both frames still show what they had before the cancelled navigations.
  EXPECT_EQ(headless::Page(1).url, "client://myapp/index.html");
  EXPECT_EQ(headless::Page(1, child).url, "client://myapp/child.html");
}

TEST_F(HeadlessRuntime, ProcessMessagesAreCopiedAndDeliveredLater) {
  CefRefPtr<CefBrowser> browser = Open("client://myapp/index.html");
  Events().clear();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("openUrl");
  message->GetArgumentList()->SetString(0, "first");
  ASSERT_TRUE(browser->SendProcessMessage(PID_BROWSER, message));
  // The runtime must have taken its own copy while sending; otherwise this text would arrive
  // instead of "first".
  message->GetArgumentList()->SetString(0, "changed after sending");
  // A sender that hands the message over but keeps its argument list can still change it.
  CefRefPtr<CefProcessMessage> handedOver = CefProcessMessage::Create("openUrl");
  CefRefPtr<CefListValue> keptArguments = handedOver->GetArgumentList();
  keptArguments->SetString(0, "second");
  ASSERT_TRUE(browser->SendProcessMessage(PID_BROWSER, std::move(handedOver)));
  keptArguments->SetString(0, "changed through the kept list");
  ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("reply")));
  // The messages are queued even though sender and receiver share a process here, so handlers
  // never run inside the sender's call.
  EXPECT_TRUE(Events().empty()) << "nothing may be delivered by a direct call";
  headless::RunUntilIdle();
  // The source is the opposite side of the target: what is sent to PID_BROWSER arrives as coming
  // from the renderer. Delivery keeps the order of sending.
  EXPECT_EQ(Events(), (std::vector<std::string>{"browser got openUrl first from renderer",
                                                "browser got openUrl second from renderer",
                                                "renderer got reply from browser"}));
}

TEST_F(HeadlessRuntime, AClosedBrowserTakesNoMessages) {
  CefRefPtr<CefBrowser> browser = Open("client://myapp/index.html");
  ASSERT_TRUE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("late")));
  headless::Close(1);
  headless::RunUntilIdle();
  // The test still holds a reference, so the object exists, but its browser is closed and sending
  // has to report failure.
  EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("after")));
  // The client emptied its list in OnBeforeClose and called CefQuitMessageLoop, as this was the
  // only browser.
  EXPECT_TRUE(headless::QuitRequested());
}

// A window's handle goes with its window: kept past the close it no longer resolves, and the
// class icon call answers that the window is gone instead of reaching it.
TEST_F(HeadlessRuntime, AClosedWindowsHandleNoLongerResolves) {
  CefRefPtr<CefBrowser> closing = Open("client://myapp/index.html");
  // A second window is left open to show that closing one ends only its own handle.
  CefRefPtr<CefBrowser> staying = Open("client://myapp/index.html");
  // Fetched while the browser is open, because the test is about a handle kept from before the
  // close.
  const HWND gone = closing->GetHost()->GetWindowHandle();
  const HWND kept = staying->GetHost()->GetWindowHandle();
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(IsWindow(gone));
  headless::Close(closing->GetIdentifier());
  headless::RunUntilIdle();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_TRUE(IsWindow(kept));
  // SetClassLongPtrW returns 0 both on failure and when the previous value was 0. Only the last
  // error tells them apart, so it is reset first to keep an older error from being read.
  SetLastError(0);
  EXPECT_EQ(SetClassLongPtrW(gone, GCLP_HICON, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(HeadlessRuntime, ClosingAsksTheClientReleasesContextsAndEndsWithBeforeClose) {
  Open("client://myapp/index.html");
  const int popup = headless::Popup(1, "client://myapp/popup.html");
  // The later steps rely on the popup being browser 2 and the opener browser 1.
  ASSERT_EQ(popup, 2);
  headless::RunUntilIdle();
  EXPECT_EQ(headless::Browsers(), (std::vector<int>{1, 2}));

  client->keepOpen = true;
  Events().clear();
  headless::Close(1);
  headless::RunUntilIdle();
  // A refused close stops after the question: no context is released and both browsers remain.
  EXPECT_EQ(Events(), std::vector<std::string>{"doclose 1"});
  EXPECT_EQ(headless::Browsers(), (std::vector<int>{1, 2}));

  client->keepOpen = false;
  Events().clear();
  headless::Close(1);
  headless::RunUntilIdle();
  // Once the client agrees, the context goes before the browser does, so script state is gone when
  // OnBeforeClose runs.
  EXPECT_EQ(Events(), (std::vector<std::string>{"doclose 1", "context released", "beforeclose 1"}));
  // The popup is still in the client's list, so the loop may not end yet; it ends with the popup's
  // close below.
  EXPECT_FALSE(headless::QuitRequested());
  headless::Close(popup);
  headless::RunUntilIdle();
  EXPECT_TRUE(headless::QuitRequested());
}

TEST_F(HeadlessRuntime, EveryFrameGetsItsOwnContext) {
  Open("client://myapp/index.html");
  const int64_t child = headless::AddFrame(1, "client://myapp/child.html");
  headless::RunUntilIdle();
  CefRefPtr<CefV8Context> main = headless::Context(1);
  CefRefPtr<CefV8Context> inner = headless::Context(1, child);
  // Both are dereferenced below, so a missing context has to end the test here.
  ASSERT_TRUE(main && inner);
  EXPECT_FALSE(main->IsSame(inner));
  EXPECT_EQ(inner->GetFrame()->GetIdentifier(), child);
  // Navigating the main frame replaces its context. The reference held in main then stays usable
  // as an object but reports itself invalid, while asking for the frame's context again gives the
  // new one.
  headless::Navigate(1, "client://myapp/next.html");
  headless::RunUntilIdle();
  EXPECT_FALSE(main->IsValid());
  EXPECT_TRUE(headless::Context(1)->IsValid());
}

// Answers "client://pair/first" only once "client://pair/second" has reached
// the factory too (or after a few seconds), so the first request is still
// being served while the second one is.
class PairedPages : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    std::string url = request->GetURL().ToString();
    if (url == "client://pair/second") {
      // The flag is set under the lock the waiting call uses, so the wake-up cannot fall between
      // its check and its wait.
      std::lock_guard<std::mutex> lock(mutex);
      secondArrived = true;
      wake.notify_all();
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      // Waiting releases the mutex, which lets the second request in to set the flag. If the
      // second arrived first, the predicate is already true and there is no wait. On a timeout the
      // result is false, so requests served one after the other fail the test instead of hanging
      // it.
      firstSawSecond =
          wake.wait_for(lock, std::chrono::seconds(5), [this] { return secondArrived; });
    }
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(url.data(), url.size()));
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool secondArrived = false;
  bool firstSawSecond = false;

  QUOREL_IMPLEMENT_REFCOUNTING(PairedPages);
};

// Notes only the order in which loads end, by browser identifier. It has no life span handler, so
// its browsers never reach RecordingClient's list.
class LoadOrder : public CefClient, public CefLoadHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int) override {
    ends.push_back(browser->GetIdentifier());
  }
  std::vector<int> ends;

  QUOREL_IMPLEMENT_REFCOUNTING(LoadOrder);
};

TEST_F(HeadlessRuntime, RequestsRunSideBySideOnIoThreadsAndAnswerInTheirOrder) {
  CefRefPtr<PairedPages> paired = new PairedPages();
  CefRegisterSchemeHandlerFactory("client", "pair", paired.get());
  CefRefPtr<LoadOrder> order = new LoadOrder();
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "test window");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(CefBrowserHost::CreateBrowserSync(info, order.get(), "about:blank",
                                                  CefBrowserSettings(), nullptr));
  }
  headless::RunUntilIdle();
  // Drops the ends of the two about:blank loads, leaving only the paired requests to compare.
  order->ends.clear();
  headless::Navigate(1, "client://pair/first");
  headless::Navigate(2, "client://pair/second");
  headless::RunUntilIdle();
  EXPECT_TRUE(paired->firstSawSecond) << "the second request waited for the first";
  // The second request does not wait for anything in the factory, so its reply can be ready before
  // the first one's. The runtime must still hand them over in the order they were asked for.
  EXPECT_EQ(order->ends, (std::vector<int>{1, 2})) << "replies reach the page in request order";
  EXPECT_EQ(headless::Page(1).body, "client://pair/first");
  EXPECT_EQ(headless::Page(2).body, "client://pair/second");
}

// Serves one request, which stays on its IO thread until released.
class HeldPage : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    // The wait gives up the lock, so the test can call the other methods while the request is
    // held. finished is set under the same lock, just before the request leaves the factory.
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    wake.notify_all();
    wake.wait(lock, [this] { return released; });
    finished = true;
    return nullptr;
  }
  // Blocks the test's thread until the request is inside Create, so that the exit code is asked
  // for while an IO thread is certainly busy.
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return entered; });
  }
  void Let() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    // All waiters are woken because one condition variable serves both the entered and the
    // released wait; waking a single one could pick the wrong one.
    wake.notify_all();
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool entered = false;
  bool released = false;
  bool finished = false;

  QUOREL_IMPLEMENT_REFCOUNTING(HeldPage);
};

// An exception that reaches the entry point leaves the message loop without CefShutdown;
// the process's exit handlers then destroy what the IO threads may still be using. The
// exit code is only taken once they have finished their work.
TEST_F(HeadlessRuntime, TheExitCodeOfAnAbandonedRuntimeWaitsForItsIoThreads) {
  CefRefPtr<HeldPage> held = new HeldPage();
  CefRegisterSchemeHandlerFactory("client", "held", held.get());
  CefRefPtr<CefBrowser> browser = Open("about:blank");
  ASSERT_TRUE(browser);
  headless::Navigate(browser->GetIdentifier(), "client://held/page");
  held->WaitUntilEntered();
  // Lets the request go once the IO threads have been told to end, so the exit code
  // cannot come before the request has finished unless nothing waits for it.
  std::thread releaser([&held] {
    // Polls until the runtime no longer reports its IO threads as running, which ProcessExitCode
    // is expected to bring about. Letting the request go earlier would let the test pass even if
    // nothing waited.
    while (quorel::runtime::testing::IoThreadsRunning())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held->Let();
  });
  // The code goes through unchanged; what is tested is that the call does not return before the
  // held request has finished.
  EXPECT_EQ(quorel::runtime::ProcessExitCode(-1), -1);
  bool finished = false;
  {
    // Copied out under the lock, which the IO thread may still want if the wait did not happen.
    // The block ends the lock before Let is called below, since Let takes the same mutex and would
    // block forever.
    std::lock_guard<std::mutex> lock(held->mutex);
    finished = held->finished;
  }
  EXPECT_TRUE(finished) << "the exit code came while an IO thread was still serving a request";
  // This order keeps a failing run from hanging. If ProcessExitCode did not stop the threads, the
  // releaser is still polling, so the request is freed here first, CefShutdown can then end the
  // threads, and only after that can the releaser be joined. A second Let changes nothing, because
  // released is never set back. TearDown calls CefShutdown once more afterwards.
  held->Let();
  CefShutdown();
  releaser.join();
}

}  // namespace
