// The game's scheme against the test archive linked into this executable (the folder
// tests/fixtures/system/archive, packed as the game's folder is), and against that same
// folder served in place of the archive: both answer every request alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "content/ArchiveScheme.h"
#include "content/FolderSource.h"
#include "support/SystemTestSupport.h"

namespace {

const std::filesystem::path kArchiveFolder =
    std::filesystem::path(QUOREL_SYSTEM_FIXTURES) / "archive";
// Built by count because std::string("\0") would stop at the zero and be empty; the not-found body
// is exactly one zero byte long.
const std::string kNotFoundBody(1, '\0');

// One way of answering a request. The label goes into the failure trace, since both sources run
// the same cases.
struct Source {
  const char* label;
  std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)> serve;
};

// The folder is static because its lambda uses it without a capture, after this function has
// returned; an ordinary local would be gone by then.
std::vector<Source> Sources() {
  static const FolderSource folder(kArchiveFolder);
  return {{"archive", [](CefRefPtr<CefRequest> r) { return ServeArchiveRequest(r); }},
          {"folder", [](CefRefPtr<CefRequest> r) { return ServeSchemeRequest(r, folder); }}};
}

// Runs every case against both sources, so a difference between the archive and the folder fails
// under the label of the one that strays.
TEST(ContentArchiveSchemeTest, ServesEachEntryByNameWithItsTypeOrNotFound) {
  struct Case {
    const char* url;
    const char* file;  // the fixture file whose bytes come back; null: the not-found reply
    const char* mimeType;
    // The name as the request spelled it, without query or fragment. It can differ from the file:
    // css/b.css is logged in lower case while the bytes come from css/B.CSS.
    const char* loggedName;
  };
  const Case cases[] = {
      {"client://myapp/index.html", "index.html", "text/html", "index.html"},
      {"client://myapp/INDEX.HTML", "index.html", "text/html", "INDEX.HTML"},
      {"client://myapp/index.html?v=2#top", "index.html", "text/html", "index.html"},
      {"client://myapp/css/a.css", "css/a.css", "text/css", "css/a.css"},
      {"client://myapp/css/B.CSS", "css/B.CSS", "text/css", "css/B.CSS"},
      {"client://myapp/css/b.css", "css/B.CSS", "text/css", "css/b.css"},
      {"client://myapp/CSS/A.Css", "css/a.css", "text/css", "CSS/A.Css"},
      {"client://myapp/js/x.js", "js/x.js", "text/html", "js/x.js"},
      {"client://myapp/img/p.png", "img/p.png", "text/html", "img/p.png"},
      {"client://myapp/sub/dir/file.txt", "sub/dir/file.txt", "text/html", "sub/dir/file.txt"},
      // The escape is part of the entry's name: nothing is unescaped.
      {"client://myapp/a%20b.txt", "a%20b.txt", "text/html", "a%20b.txt"},
      {"client://myapp/a b.txt", nullptr, nullptr, "a b.txt"},
      {"client://myapp/css/", nullptr, nullptr, "css/"},
      {"client://myapp/css", nullptr, nullptr, "css"},
      {"client://myapp/sub/dir", nullptr, nullptr, "sub/dir"},
      {"client://myapp/css//a.css", nullptr, nullptr, "css//a.css"},
      {"client://myapp//index.html", nullptr, nullptr, "/index.html"},
      {"client://myapp/missing.html", nullptr, nullptr, "missing.html"},
      {"client://myapp/", nullptr, nullptr, ""},
      {"client://myapp", nullptr, nullptr, ""},
      {"client://my", nullptr, nullptr, ""},
  };
  for (const Source& source : Sources()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source.label) + " " + c.url);
      systest::Reply reply;
      // StderrOf returns the captured log, so the reply leaves the lambda through the reference
      // capture.
      const std::string output = systest::StderrOf([&] {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(c.url);
        reply = systest::ReadReply(source.serve(request), c.url);
      });
      const std::string nameLine = std::string(c.loggedName) + "\n";
      EXPECT_TRUE(reply.processed);
      EXPECT_EQ(reply.continued, 1);
      if (c.file) {
        const std::string expected = systest::ReadFileBytes(kArchiveFolder / c.file);
        // An empty expectation would let an empty reply pass. ASSERT leaves the whole test, so no
        // later case or source runs after it.
        ASSERT_FALSE(expected.empty()) << "fixture " << c.file << " is missing";
        EXPECT_EQ(output, nameLine);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.statusText, "OK");
        EXPECT_EQ(reply.mimeType, c.mimeType);
        EXPECT_EQ(reply.body, expected);
      } else {
        EXPECT_EQ(output, nameLine + "WinQuorel Create not found: " + c.loggedName + "\n");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.statusText, "Not Found");
        EXPECT_EQ(reply.mimeType, "text/html");
        EXPECT_EQ(reply.body, kNotFoundBody);
      }
    }
  }
}

TEST(ContentArchiveSchemeTest, BinaryEntriesComeBackWholePastTheirZeroBytes) {
  const std::string expected = systest::ReadFileBytes(kArchiveFolder / "img/p.png");
  // Without a zero byte in the fixture, a body cut at the first zero would go unnoticed.
  ASSERT_NE(expected.find('\0'), std::string::npos) << "the fixture must hold zero bytes";
  for (const Source& source : Sources()) {
    SCOPED_TRACE(source.label);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("client://myapp/img/p.png");
    systest::Reply reply;
    // Called here only to run the request with its log captured; the text it returns is dropped,
    // as the test above checks it.
    systest::StderrOf([&] { reply = systest::ReadReply(source.serve(request), ""); });
    EXPECT_EQ(reply.body, expected);
  }
}

}  // namespace
