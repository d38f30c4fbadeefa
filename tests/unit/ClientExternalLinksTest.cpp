// Opening addresses outside the game: the cross-promotion table, the shell's answer, the
// addresses that never reach the shell, the opener's own thread and how often a page may
// open addresses without the player.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/CrossPromotion.h"
#include "client/LinkOpener.h"
#include "client/LinkRateLimit.h"
#include "support/SystemTestSupport.h"

namespace {

using systest::RecordingShell;

std::wstring PromotedAddress() {
  return CrossPromotion().at(0).address;
}
std::wstring StorePageOf(AppId_t appId) {
  return L"steam://advertise/" + std::to_wstring(appId);
}

std::string Narrow(const std::wstring& text) {
  return CefString(text).ToString();
}

CefRefPtr<CefProcessMessage> OpenUrlMessage(const std::wstring& address,
                                            std::optional<bool> userGesture) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("openUrl");
  message->GetArgumentList()->SetString(0, address);
  if (userGesture) message->GetArgumentList()->SetBool(1, *userGesture);
  return message;
}

size_t CountLines(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

class ClientExternalLinksTest : public ::testing::Test {
 protected:
  // Delivers the message as a render process would and waits for its answer line.
  std::string Receive(CefRefPtr<CefProcessMessage> message) {
    return systest::StderrOf([&] {
      EXPECT_TRUE(client_->OnProcessMessageReceived(browser_, PID_RENDERER, message));
      client_->waitForLinkOpener();
    });
  }

  systest::FakeSteam steam_;
  RecordingShell shell_;
  CefRefPtr<BrowserClient> client_ = new BrowserClient();
  CefRefPtr<systest::FakeBrowser> browser_ = new systest::FakeBrowser();
};

TEST_F(ClientExternalLinksTest, ThePromotedAddressOpensTheStorePageInSteamNeverTheWebPage) {
  ASSERT_FALSE(CrossPromotion().empty());
  const std::wstring address = PromotedAddress();

  const std::string output = Receive(OpenUrlMessage(address, true));

  ASSERT_EQ(shell_.Calls().size(), 1u);
  EXPECT_EQ(shell_.Calls()[0].file, StorePageOf(CrossPromotion()[0].appId));
  EXPECT_EQ(shell_.Calls()[0].verb, L"open");
  EXPECT_FALSE(shell_.Calls()[0].hasParameters);
  EXPECT_EQ(shell_.Calls()[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(output,
            "WinQuorel OnBeforeNavigation " + Narrow(address) + "\nWinQuorel openUrl success\n");
}

TEST_F(ClientExternalLinksTest, OnlyTheExactPromotedAddressIsReplaced) {
  const std::wstring promoted = PromotedAddress();
  std::wstring otherCase = promoted;
  const size_t letter = otherCase.find_last_of(L"abcdefghijklmnopqrstuvwxyz");
  ASSERT_NE(letter, std::wstring::npos);
  otherCase[letter] = static_cast<wchar_t>(otherCase[letter] - L'a' + L'A');

  for (const std::wstring& address : {otherCase, promoted + L"/", promoted + L"?ref=1",
                                      promoted.substr(0, promoted.size() - 1)}) {
    SCOPED_TRACE(Narrow(address));
    shell_.Calls().clear();
    systest::StderrOf([&] { EXPECT_TRUE(client_->openUrl(address)); });
    EXPECT_EQ(client_->lookupCrossPromotion(address), 0u);
    EXPECT_EQ(shell_.Files(), std::vector<std::wstring>{address});
  }
  EXPECT_EQ(client_->lookupCrossPromotion(promoted), CrossPromotion()[0].appId);
}

TEST_F(ClientExternalLinksTest, StorePagesCarryTheWholeAppId) {
  for (AppId_t appId : {AppId_t{1}, AppId_t{480}, AppId_t{4294967295u}}) {
    shell_.Calls().clear();
    systest::StderrOf([&] { EXPECT_TRUE(client_->openSteamStorePage(appId)); });
    EXPECT_EQ(shell_.Files(), std::vector<std::wstring>{StorePageOf(appId)});
  }
  EXPECT_EQ(shell_.Files(), std::vector<std::wstring>{L"steam://advertise/4294967295"});
}

TEST_F(ClientExternalLinksTest, TheShellsAnswerAbove32IsSuccessAnythingElseAnError) {
  struct Case {
    INT_PTR result;
    bool expected;
    const char* line;
  };
  const Case cases[] = {
      {33, true, "WinQuorel openUrl success\n"},    {42, true, "WinQuorel openUrl success\n"},
      {32, false, "WinQuorel openUrl error: 32\n"}, {2, false, "WinQuorel openUrl error: 2\n"},
      {0, false, "WinQuorel openUrl error: 0\n"},   {-5, false, "WinQuorel openUrl error: -5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    shell_.SetResult(c.result);
    bool opened = !c.expected;
    const std::string output =
        systest::StderrOf([&] { opened = client_->openUrl(L"https://example.org/"); });
    EXPECT_EQ(opened, c.expected);
    EXPECT_EQ(output, c.line);
  }
}

// The shell runs whatever is registered for an address; the program needs only web pages,
// the Steam store pages it builds and plain mail links.
TEST_F(ClientExternalLinksTest, OnlyWebStorePageAndPlainMailAddressesReachTheShell) {
  struct Case {
    const wchar_t* address;
    bool opens;
  };
  const Case cases[] = {
      // Could start a program, or are no address at all.
      {L"file:///etc/passwd", false},
      {L"C:\\x", false},
      {L"\\\\server\\share", false},
      {L"javascript:alert(1)", false},
      {L"data:text/html,<b>x</b>", false},
      {L"client://myap", false},
      {L"", false},
      {L"no scheme", false},
      {L":x", false},
      {L"ht tp://a", false},
      {L"ftp://ftp.example.org/x", false},
      // Web addresses, whatever they hold.
      {L"http://a.b/", true},
      {L"HTTPS://a.b/", true},
      {L"https://a.b/x?attach=/etc/passwd", true},
      // Steam: the store pages only.
      {L"steam://advertise/480", true},
      {L"steam://store/480", true},
      {L"STEAM://store/1", true},
      {L"steam://store/4294967295", true},
      {L"steam://advertise/1428710", true},
      {L"steam://run/440//+connect%20host:27015/", false},
      {L"steam://run/440", false},
      {L"steam://rungameid/440", false},
      {L"steam://install/440", false},
      {L"steam://uninstall/440", false},
      {L"steam://open/console", false},
      {L"steam://nav/console", false},
      {L"steam://connect/host:27015", false},
      {L"steam://store/", false},
      {L"steam://store/0", false},
      {L"steam://store/0480", false},
      {L"steam://store/4294967296", false},
      {L"steam://store/99999999999", false},
      {L"steam://store/-1", false},
      {L"steam://store/+480", false},
      {L"steam://store/480/", false},
      {L"steam://store/480?x=1", false},
      {L"steam://store/480//+connect", false},
      {L"steam://store/48a", false},
      {L"steam://Store/480", false},
      {L"steam:store/480", false},
      {L"steam://advertise/480 ", false},
      {L"steam://advertise/\uFF14\uFF18\uFF10", false},
      // Mail: no header that attaches a file.
      {L"mailto:a@b", true},
      {L"mailto:x@y?subject=Thornvale&body=hello", true},
      {L"mailto:x@y?subject=attach%20me", true},
      {L"mailto:x@y?cc=attach@example.org", true},
      {L"mailto:attach@example.org", true},
      {L"mailto:x@y?attach=/etc/passwd", false},
      {L"mailto:x@y?attachment=/etc/passwd", false},
      {L"mailto:x@y?ATTACH=/etc/passwd", false},
      {L"mailto:x@y?Attachment=file:///etc/passwd", false},
      {L"mailto:x@y?attachments=/etc/passwd", false},
      {L"mailto:x@y?subject=a&attach=/etc/passwd", false},
      {L"mailto:x@y?subject=a;attach=/etc/passwd", false},
      {L"mailto:x@y?subject=a?attach=/etc/passwd", false},
      {L"mailto:x@y?%61ttach=/etc/passwd", false},
      {L"mailto:x@y?%41TTACHMENT=/etc/passwd", false},
      {L"mailto:x@y?subject=a%26attach=/etc/passwd", false},
      {L"mailto:x@y%3Fattach=/etc/passwd", false},
      {L"mailto:x@y?%2561ttach=/etc/passwd", false},
      {L"mailto:x@y? attach=/etc/passwd", false},
      {L"MAILTO:x@y?attach=/etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.address));
    shell_.Calls().clear();
    bool opened = !c.opens;
    const std::string output = systest::StderrOf([&] { opened = client_->openUrl(c.address); });
    EXPECT_EQ(opened, c.opens);
    if (c.opens) {
      EXPECT_EQ(shell_.Files(), std::vector<std::wstring>{c.address});
      EXPECT_EQ(output, "WinQuorel openUrl success\n");
    } else {
      EXPECT_TRUE(shell_.Calls().empty());
      EXPECT_EQ(output, "WinQuorel openUrl error: 5\n");
    }
  }
}

// A message without an argument, or whose argument is no string, carries the empty address,
// which goes through the same steps as the empty string sent as the argument.
TEST_F(ClientExternalLinksTest, AnOpenUrlMessageWithoutAStringGivesTheEmptyAddress) {
  const std::string expected = Receive(OpenUrlMessage(L"", true));
  // The link policy refuses the empty address before the shell, as it does when openUrl is
  // called with it.
  EXPECT_EQ(expected, "WinQuorel OnBeforeNavigation \nWinQuorel openUrl error: 5\n");

  CefRefPtr<CefProcessMessage> bare = CefProcessMessage::Create("openUrl");
  CefRefPtr<CefProcessMessage> number = CefProcessMessage::Create("openUrl");
  number->GetArgumentList()->SetInt(0, 7);
  CefRefPtr<CefProcessMessage> later = CefProcessMessage::Create("openUrl");
  later->GetArgumentList()->SetString(1, "https://example.org/");
  for (const auto& message : {bare, number, later}) {
    EXPECT_EQ(Receive(message), expected);
  }
  EXPECT_TRUE(shell_.Calls().empty());
}

// A shell that keeps every call until the test lets it go, recording the thread it ran on.
// A call on the test's own thread (the UI thread) is not held: that thread would wait for
// itself.
class HeldShell {
 public:
  HeldShell() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.testThread = std::this_thread::get_id();
    state.files.clear();
    state.onTestThread = 0;
    state.released = false;
    SetShellExecuteForTesting(&Execute);
  }
  ~HeldShell() {
    Release();
    SetShellExecuteForTesting(nullptr);
  }
  HeldShell(const HeldShell&) = delete;
  HeldShell& operator=(const HeldShell&) = delete;

  // Waits (with a watchdog against hangs) until `count` calls have begun.
  bool WaitForCalls(size_t count) {
    State& state = Shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return state.files.size() >= count; });
  }
  void Release() {
    State& state = Shared();
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.released = true;
    }
    state.changed.notify_all();
  }
  std::vector<std::wstring> Files() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().files;
  }
  size_t CallsOnTheTestThread() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().onTestThread;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id testThread;
    std::vector<std::wstring> files;
    size_t onTestThread = 0;
    bool released = false;
  };
  static State& Shared() {
    static State state;
    return state;
  }
  static HINSTANCE WINAPI Execute(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    State& state = Shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.files.push_back(file ? file : L"");
    state.changed.notify_all();
    if (std::this_thread::get_id() == state.testThread) {
      ++state.onTestThread;
    } else {
      state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return state.released; });
    }
    return reinterpret_cast<HINSTANCE>(INT_PTR{42});
  }
};

// The shell can take its time (a program starting, an opener watched for its answer): the
// UI thread hands the address on and goes back to the page; the answers follow in the order
// of the addresses.
TEST_F(ClientExternalLinksTest, TheUiThreadNeverWaitsForTheShell) {
  HeldShell held;
  const std::wstring a = L"https://example.org/a", b = L"https://example.org/b";
  const std::string output = systest::StderrOf([&] {
    for (const std::wstring& address : {a, std::wstring(L"file:///etc/passwd"), b}) {
      EXPECT_TRUE(
          client_->OnProcessMessageReceived(browser_, PID_RENDERER, OpenUrlMessage(address, true)));
    }
    // Here with the first call still held: the UI thread did not wait for it.
    ASSERT_TRUE(held.WaitForCalls(1));
    EXPECT_EQ(held.Files(), std::vector<std::wstring>{a});
    held.Release();
    client_->waitForLinkOpener();
  });
  EXPECT_EQ(held.CallsOnTheTestThread(), 0u);
  EXPECT_EQ(held.Files(), (std::vector<std::wstring>{a, b}));
  EXPECT_EQ(output,
            "WinQuorel OnBeforeNavigation https://example.org/a\n"
            "WinQuorel OnBeforeNavigation file:///etc/passwd\n"
            "WinQuorel OnBeforeNavigation https://example.org/b\n"
            "WinQuorel openUrl success\n"
            "WinQuorel openUrl error: 5\n"
            "WinQuorel openUrl success\n");
}

// While the shell is busy, a few addresses wait their turn; beyond those the page's
// requests are refused at once, in their turn, and nothing piles up.
TEST_F(ClientExternalLinksTest, OnlyAFewAddressesWaitForABusyShell) {
  HeldShell held;
  std::vector<std::wstring> opened;
  const std::string output = systest::StderrOf([&] {
    for (size_t i = 0; i <= LinkOpener::kMaxWaiting + 2; ++i) {
      const std::wstring address = L"https://example.org/" + std::to_wstring(i);
      if (i <= LinkOpener::kMaxWaiting) opened.push_back(address);
      EXPECT_TRUE(
          client_->OnProcessMessageReceived(browser_, PID_RENDERER, OpenUrlMessage(address, true)));
      // The first is with the shell before the others come: those wait behind it.
      if (i == 0) {
        ASSERT_TRUE(held.WaitForCalls(1));
      }
    }
    held.Release();
    client_->waitForLinkOpener();
  });
  EXPECT_EQ(held.Files(), opened);
  std::string answers;
  for (size_t i = 0; i <= LinkOpener::kMaxWaiting; ++i) answers += "WinQuorel openUrl success\n";
  answers += "WinQuorel openUrl error: 5\nWinQuorel openUrl error: 5\n";
  ASSERT_GE(output.size(), answers.size());
  EXPECT_EQ(output.substr(output.size() - answers.size()), answers);
}

// Closing the game while addresses wait still opens them (the player asked for them), and
// the opener's thread has ended once the client is gone.
TEST_F(ClientExternalLinksTest, TheLastReferenceOpensWhatWaitsAndEndsTheOpenersThread) {
  HeldShell held;
  const std::string output = systest::StderrOf([&] {
    for (const wchar_t* address : {L"https://example.org/a", L"https://example.org/b"}) {
      EXPECT_TRUE(
          client_->OnProcessMessageReceived(browser_, PID_RENDERER, OpenUrlMessage(address, true)));
    }
    ASSERT_TRUE(held.WaitForCalls(1));
    std::thread releaser([&] { held.Release(); });
    client_ = nullptr;
    releaser.join();
  });
  EXPECT_EQ(held.Files(),
            (std::vector<std::wstring>{L"https://example.org/a", L"https://example.org/b"}));
  EXPECT_EQ(CountLines(output, "WinQuorel openUrl success\n"), 2u);
}

TEST(ClientLinkRateLimitTest, WithoutAUserGestureOneAddressASecond) {
  struct Step {
    bool userGesture;
    int atMs;
    bool admitted;
  };
  const Step steps[] = {
      {false, 0, true},    {false, 1, false},   {false, 999, false},  {true, 999, true},
      {false, 1000, true}, {true, 1001, true},  {false, 1500, false}, {false, 1999, false},
      {false, 2000, true}, {false, 4000, true}, {true, 4000, true},   {false, 4999, false},
  };
  LinkRateLimit limit;
  const LinkRateLimit::Clock::time_point start{std::chrono::hours(1)};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    EXPECT_EQ(limit.Admit(step.userGesture, start + std::chrono::milliseconds(step.atMs)),
              step.admitted);
  }
}

// A page that opens addresses by script, over and over, reaches the shell about once a
// second; each address still gets its answer line, and the player's own clicks go through.
TEST_F(ClientExternalLinksTest, AddressesThePageOpensOnItsOwnAreRateLimited) {
  constexpr size_t kFlood = 100;
  const std::string output = systest::StderrOf([&] {
    for (size_t i = 0; i < kFlood; ++i) {
      const std::wstring address = L"https://example.org/" + std::to_wstring(i);
      // A message without the gesture argument counts as no gesture.
      EXPECT_TRUE(client_->OnProcessMessageReceived(
          browser_, PID_RENDERER,
          OpenUrlMessage(address, i % 2 ? std::optional<bool>(false) : std::nullopt)));
    }
    client_->waitForLinkOpener();
  });
  const std::vector<std::wstring> flooded = shell_.Files();
  ASSERT_FALSE(flooded.empty());
  EXPECT_EQ(flooded.front(), L"https://example.org/0");
  // At most one a second: far fewer than were asked for within the run.
  EXPECT_LT(flooded.size(), kFlood / 2);
  EXPECT_EQ(CountLines(output, "WinQuorel OnBeforeNavigation "), kFlood);
  EXPECT_EQ(CountLines(output, "WinQuorel openUrl success\n"), flooded.size());
  EXPECT_EQ(CountLines(output, "WinQuorel openUrl error: 5\n"), kFlood - flooded.size());

  shell_.Calls().clear();
  const std::string clicked = systest::StderrOf([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(client_->OnProcessMessageReceived(
          browser_, PID_RENDERER, OpenUrlMessage(L"https://example.org/click", true)));
    }
    client_->waitForLinkOpener();
  });
  EXPECT_EQ(shell_.Files().size(), 3u);
  EXPECT_EQ(CountLines(clicked, "WinQuorel openUrl success\n"), 3u);
}

}  // namespace
