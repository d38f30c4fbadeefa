// Opening addresses outside the game: the cross-promotion table, the shell's answer and
// the schemes that never reach the shell.
#include <gtest/gtest.h>

#include <string>

#include "client/CrossPromotion.h"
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

class ClientExternalLinksTest : public ::testing::Test {
 protected:
  systest::FakeSteam steam_;
  RecordingShell shell_;
  CefRefPtr<BrowserClient> client_ = new BrowserClient();
};

TEST_F(ClientExternalLinksTest, ThePromotedAddressOpensTheStorePageInSteamNeverTheWebPage) {
  ASSERT_FALSE(CrossPromotion().empty());
  const std::wstring address = PromotedAddress();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("openUrl");
  message->GetArgumentList()->SetString(0, address);
  CefRefPtr<systest::FakeBrowser> browser = new systest::FakeBrowser();

  const std::string output = systest::StderrOf(
      [&] { EXPECT_TRUE(client_->OnProcessMessageReceived(browser, PID_RENDERER, message)); });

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

TEST_F(ClientExternalLinksTest, AddressesThatCouldStartAProgramNeverReachTheShell) {
  for (const wchar_t* address :
       {L"file:///etc/passwd", L"C:\\x", L"\\\\server\\share", L"javascript:alert(1)",
        L"data:text/html,<b>x</b>", L"client://myap", L"", L"no scheme", L":x", L"ht tp://a"}) {
    SCOPED_TRACE(Narrow(address));
    bool opened = true;
    const std::string output = systest::StderrOf([&] { opened = client_->openUrl(address); });
    EXPECT_FALSE(opened);
    EXPECT_EQ(output, "WinQuorel openUrl error: 5\n");
  }
  EXPECT_TRUE(shell_.Calls().empty());

  for (const wchar_t* address :
       {L"http://a.b/", L"HTTPS://a.b/", L"mailto:a@b", L"steam://store/480"}) {
    SCOPED_TRACE(Narrow(address));
    shell_.Calls().clear();
    systest::StderrOf([&] { EXPECT_TRUE(client_->openUrl(address)); });
    EXPECT_EQ(shell_.Files(), std::vector<std::wstring>{address});
  }
}

// A message without an argument, or whose argument is no string, carries the empty address,
// which goes through the same steps as the empty string sent as the argument.
TEST_F(ClientExternalLinksTest, AnOpenUrlMessageWithoutAStringGivesTheEmptyAddress) {
  const auto Receive = [&](CefRefPtr<CefProcessMessage> message) {
    CefRefPtr<systest::FakeBrowser> browser = new systest::FakeBrowser();
    return systest::StderrOf(
        [&] { EXPECT_TRUE(client_->OnProcessMessageReceived(browser, PID_RENDERER, message)); });
  };
  CefRefPtr<CefProcessMessage> empty = CefProcessMessage::Create("openUrl");
  empty->GetArgumentList()->SetString(0, "");
  const std::string expected = Receive(empty);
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

}  // namespace
