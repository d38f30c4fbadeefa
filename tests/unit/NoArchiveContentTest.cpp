// The embedded-archive scheme in an executable that links no archive resource: every
// request gets the not-found reply and a diagnostic line, and nothing crashes.
#include <gtest/gtest.h>

#include "content/ArchiveScheme.h"
#include "support/SystemTestSupport.h"

namespace {

TEST(NoArchiveContentTest, AMissingArchiveAnswersNotFoundWithADiagnosticLine) {
  for (const char* url : {"client://myapp/index.html", "client://myapp/css/a.css"}) {
    SCOPED_TRACE(url);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    systest::Reply reply;
    // The lambda assigns the reply by reference while its standard error is being captured, so one
    // request yields both values that are checked below.
    const std::string output =
        systest::StderrOf([&] { reply = systest::ReadReply(ServeArchiveRequest(request), url); });
    const std::string name = std::string(url).substr(sizeof("client://myapp/") - 1);
    EXPECT_EQ(output, name +
                          "\nWinQuorel Create error: the game archive resource is missing\n"
                          "WinQuorel Create not found: " +
                          name + "\n");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.statusText, "Not Found");
    EXPECT_EQ(reply.mimeType, "text/html");
    // The body is one null byte, not an empty string. It is built by count because a literal "\0"
    // would convert to an empty std::string.
    EXPECT_EQ(reply.body, std::string(1, '\0'));
  }
}

TEST(NoArchiveContentTest, TheHostStillOpensItsWindowOnTheNotFoundPage) {
  systest::FakeSteam steam;
  systest::RecordingShell shell;
  std::string output;
  {
    // The host lives and dies inside the lambda, so what it prints while stopping is captured too.
    // A failing ASSERT returns from the lambda only; the check of the output after it still runs.
    output = systest::StderrOf([&] {
      systest::HeadlessHost host;
      ASSERT_TRUE(host.started());
      const int browser = systest::HeadlessHost::MainBrowser();
      ASSERT_NE(browser, 0);
      const auto page = quorel::runtime::headless::Page(browser);
      EXPECT_EQ(page.url, "client://myapp/index.html");
      EXPECT_EQ(page.status, 404);
    });
  }
  EXPECT_NE(output.find("the game archive resource is missing"), std::string::npos) << output;
}

}  // namespace
