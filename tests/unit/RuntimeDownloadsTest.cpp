// Downloads the page starts, as the runtime hands them to the client's
// download handler: its answers, no handler at all, the names offered and
// the bytes of data: addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/Downloads.h"
#include "runtime/Headless.h"
#include "runtime/Runtime.h"
#include "runtime/Testing.h"

namespace headless = quorel::runtime::headless;
using quorel::runtime::DecodeDataUrl;
using quorel::runtime::SuggestedDownloadName;
using Kind = headless::DownloadOutcome::Kind;

namespace {

// How the handler answers OnBeforeDownload.
enum class Answer { Drop, SavePath, Dialog, SaveTwice, Later };

// Plays the client's side of a download: it answers OnBeforeDownload as the test set in answer and
// path, and records each call as a line of text to compare. One object serves as client, life span
// handler and download handler, and a test may change its public fields between downloads.
class DownloadClient : public CefClient, public CefLifeSpanHandler, public CefDownloadHandler {
 public:
  explicit DownloadClient(bool offersHandler) : offersHandler_(offersHandler) {}

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override {
    // Null is how a client says it has no download handler, which is the case the runtime must
    // cope with by cancelling.
    return offersHandler_ ? this : nullptr;
  }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { browsers.push_back(browser); }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    // The references to browsers are let go before the loop is told to quit, so none is held here
    // when TearDown reaches CefShutdown.
    browsers.clear();
    CefQuitMessageLoop();
  }

  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    // One line per offer: name, MIME type and total size, as in "story.save application/x-save
    // 11".
    offered.push_back(suggestedName.ToString() + " " + item->GetMimeType().ToString() + " " +
                      std::to_string(item->GetTotalBytes()));
    switch (answer) {
      case Answer::Drop:
        // Returning without keeping the callback releases this side's reference to it unanswered,
        // and the test expects the runtime to take that as a cancel.
        break;
      case Answer::SavePath:
        callback->Continue(path, false);
        break;
      case Answer::Dialog:
        callback->Continue(path, true);
        break;
      case Answer::SaveTwice:
        callback->Continue(path, false);
        // The second answer names another path, so if it were obeyed a stray ".second" file would
        // show it.
        callback->Continue(path + ".second", false);
        break;
      case Answer::Later:
        // Holding the reference keeps the download pending after this method returns; the test
        // answers through it later.
        kept = callback;
        break;
    }
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    // State words come first, then path and received bytes, joined by one space. A cancelled
    // download has an empty path, so its line is "canceled  0" with two spaces.
    updates.push_back(std::string(item->IsComplete() ? "complete " : "") +
                      (item->IsCanceled() ? "canceled " : "") +
                      (item->IsInProgress() ? "running " : "") + item->GetFullPath().ToString() +
                      " " + std::to_string(item->GetReceivedBytes()));
  }

  Answer answer = Answer::Drop;
  std::string path;
  CefRefPtr<CefBeforeDownloadCallback> kept;
  std::vector<std::string> offered;
  std::vector<std::string> updates;
  std::vector<CefRefPtr<CefBrowser>> browsers;

 private:
  bool offersHandler_;

  QUOREL_IMPLEMENT_REFCOUNTING(DownloadClient);
};

// Answers every request with the same 11 bytes, whatever the address, so the tests can predict
// both the size offered and the file's contents.
class Archive : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    std::string body = "entry bytes";
    return new CefStreamResourceHandler("application/x-save",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }

  QUOREL_IMPLEMENT_REFCOUNTING(Archive);
};

class HeadlessDownloads : public testing::Test {
 protected:
  // Called by each test instead of being SetUp, because the test chooses whether the client offers
  // a handler. The arguments must be set before CefInitialize so that the headless engine is
  // chosen. A failed ASSERT here leaves only this helper, not the test.
  void Start(bool offersHandler) {
    quorel::runtime::testing::SetProcessArguments({"test", "--headless"});
    CefSettings settings;
    settings.size = sizeof(cef_settings_t);
    settings.no_sandbox = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    CefRegisterSchemeHandlerFactory("client", "myapp", new Archive());
    client = new DownloadClient(offersHandler);
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "test window");
    CefBrowserHost::CreateBrowserSync(info, client.get(), "client://myapp/index.html",
                                      CefBrowserSettings(), nullptr);
    // Lets the browser's creation and first load finish, so later calls find exactly one browser
    // at the front of the list.
    headless::RunUntilIdle();
    ASSERT_EQ(headless::Browsers().size(), 1u);
  }
  void TearDown() override {
    // Browsers are closed and the loop drained before CefShutdown, so that OnBeforeClose has
    // dropped the client's references by then. The process arguments are restored last, since they
    // belong to the whole process and not to the fixture.
    for (int id : headless::Browsers()) headless::Close(id);
    headless::RunUntilIdle();
    CefShutdown();
    quorel::runtime::testing::ClearProcessArguments();
    std::filesystem::remove_all(folder);
  }
  // Starts a download in the only browser, runs the loop until nothing is left to do and returns
  // the outcome. dialogPath is the answer a save dialog would get; left empty, the dialog counts
  // as cancelled.
  headless::DownloadOutcome Run(const std::string& url, const std::string& name,
                                const std::string& dialogPath = {}) {
    const int id = headless::Download(headless::Browsers().front(), url, name, dialogPath);
    headless::RunUntilIdle();
    return headless::DownloadResult(id);
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The random suffix keeps test processes running side by side out of each other's folder. The
  // folder is only named here; a test that writes files has to create it.
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("quorel-downloads-" + std::to_string(std::random_device{}()));
  CefRefPtr<DownloadClient> client;
};

TEST_F(HeadlessDownloads, TheHandlersAnswerDecidesWhatIsWritten) {
  Start(true);
  std::filesystem::create_directories(folder);
  struct Case {
    const char* label;
    Answer answer;
    const char* dialogAnswer;  // the player's choice in the dialog; empty: cancel
    Kind kind;
    bool dialog;
    bool written;
  };
  const Case cases[] = {
      {"dropped callback", Answer::Drop, "", Kind::Canceled, false, false},
      {"path without dialog", Answer::SavePath, "", Kind::Saved, false, true},
      {"dialog, player saves", Answer::Dialog, "chosen", Kind::Saved, true, true},
      {"dialog, player cancels", Answer::Dialog, "", Kind::Canceled, true, false},
      {"second answer ignored", Answer::SaveTwice, "", Kind::Saved, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    client->answer = c.answer;
    client->path = (folder / "given").string();
    client->updates.clear();
    // The folder is emptied for each case, so the file count below covers that case alone and a
    // file left by the previous one cannot pass for a new one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // An empty dialogAnswer must stay an empty string: joined to the folder it would become a
    // path, and the cancel would turn into a choice.
    const std::string chosen = *c.dialogAnswer ? (folder / c.dialogAnswer).string() : "";
    const headless::DownloadOutcome outcome =
        Run("client://myapp/saves/slot.save", "story.save", chosen);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.dialogShown, c.dialog);
    if (c.dialog) {
      // The path the client gave is only a proposal when the dialog is shown; the file goes to the
      // player's choice, "chosen", and not to "given".
      EXPECT_EQ(outcome.proposal, client->path);
    }
    const std::string where = c.dialog ? chosen : client->path;
    // The 11 is the length of "entry bytes". Comparing the whole list below also requires that
    // each download gives exactly one update.
    const std::string expectedUpdate =
        c.written ? "complete " + where + " 11" : std::string("canceled  0");
    EXPECT_EQ(client->updates, std::vector<std::string>{expectedUpdate});
    if (c.written) {
      EXPECT_EQ(Read(where), "entry bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(client->path + ".second"));
    size_t files = 0;
    // Counting the entries catches files under unexpected names too, such as a partial file or one
    // at the proposed path after the player chose another.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.exists();
    EXPECT_EQ(files, c.written ? 1u : 0u);
  }
  // The offer is the same whatever the answer was, so looking at the last one is enough.
  EXPECT_EQ(client->offered.back(), "story.save application/x-save 11");
}

TEST_F(HeadlessDownloads, AnAnswerGivenLaterStillWritesTheFile) {
  Start(true);
  std::filesystem::create_directories(folder);
  client->answer = Answer::Later;
  const int id =
      headless::Download(headless::Browsers().front(), "data:text/plain,late%21", "", "");
  // The handler has been called and has kept the callback by now, so running the loop dry does not
  // settle the download: it stays pending until the callback is answered.
  headless::RunUntilIdle();
  EXPECT_EQ(headless::DownloadResult(id).kind, Kind::Pending);
  ASSERT_TRUE(client->kept);
  client->kept->Continue((folder / "late.txt").string(), false);
  client->kept = nullptr;
  // The loop is not run between the answer and this check, so Continue has to finish the saving
  // before it returns.
  EXPECT_EQ(headless::DownloadResult(id).kind, Kind::Saved);
  EXPECT_EQ(Read(folder / "late.txt"), "late!");
  // "%21" is one escaped '!', so the offer counts 5 decoded bytes and not the 7 characters in the
  // address. With no name given and none to take from a data: address, the name is "download".
  EXPECT_EQ(client->offered, std::vector<std::string>{"download text/plain 5"});
  EXPECT_EQ(client->updates,
            std::vector<std::string>{"complete " + (folder / "late.txt").string() + " 5"});
}

TEST_F(HeadlessDownloads, WithoutAHandlerEveryDownloadIsCanceledAndSaidOnce) {
  Start(false);
  // The capture spans both downloads, because the message has to appear once for the client and
  // not once for each download.
  testing::internal::CaptureStderr();
  // A dialog answer is given on purpose: even with a path at hand, nothing may be written when
  // there is no handler.
  const headless::DownloadOutcome first = Run("client://myapp/a.save", "a.save", "a.save");
  const headless::DownloadOutcome second = Run("data:,b", "b.save", "b.save");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.kind, Kind::Canceled);
  EXPECT_EQ(second.kind, Kind::Canceled);
  EXPECT_FALSE(first.dialogShown);
  EXPECT_FALSE(std::filesystem::exists("a.save"));
  EXPECT_FALSE(std::filesystem::exists("b.save"));
  const std::string line = "runtime: the client has no download handler; downloads are canceled\n";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching again from one character past the first match finds any repetition of the line.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
}

TEST(RuntimeDownloadNames, TheLinksNameElseOneFromTheAddress) {
  struct Case {
    const char* url;
    const char* engineName;
    const char* expected;
  };
  // A name the link gave wins if it is not merely a piece of the address. "notes.txt" is kept for
  // "data:text/plain,hi", while "5e1f-77", the tail of its blob: address, becomes "download". A
  // guess such as "p>.html" keeps only its extension. For client: addresses the last path segment
  // is used, unescaped and without query or fragment, so "slot%201.save?x=1#top" gives "slot
  // 1.save". Separators and characters unfit for file names become '_', and a name of ".." is
  // replaced, even when it was written as "%2e%2e".
  const Case cases[] = {
      {"blob:client://myapp/5e1f-77", "story.save", "story.save"},
      // The engine's guess from a blob: or data: address names nothing.
      {"blob:client://myapp/5e1f-77", "5e1f-77", "download"},
      {"data:application/octet-stream,abc", "octet-stream,abc", "download"},
      {"data:text/html,<p>data</p>", "p>.html", "download.html"},
      {"data:text/html,<p>data</p>", "p>.x/y", "download"},
      {"data:text/html,%3Cp%3Edata%3C/p%3E", "p>.html", "download.html"},
      {"data:text/html,<p>data</p>", "p_.html", "download.html"},
      {"data:text/plain,hi", "", "download"},
      {"data:text/plain,hi", "notes.txt", "notes.txt"},
      {"data:,x", "story.save", "story.save"},
      {"client://myapp/saves/slot%201.save?x=1#top", "", "slot 1.save"},
      {"client://myapp/saves/", "", "download"},
      {"client://myapp/a.save", "../../etc/passwd", ".._.._etc_passwd"},
      {"client://myapp/a.save", "a\\b:c*d?e\"f<g>h|i\nj", "a_b_c_d_e_f_g_h_i_j"},
      {"client://myapp/a.save", "..", "download"},
      {"client://myapp/%2e%2e", "", "download"},
      {"client://myapp/x%2Fy", "", "x_y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestedDownloadName(c.url, c.engineName), c.expected)
        << c.url << " " << c.engineName;
  }
}

TEST(RuntimeDownloadNames, DataAddressesGiveTheirBytes) {
  struct Case {
    const char* url;
    bool valid;
    const char* mimeType;
    std::string bytes;
  };
  // The scheme and the base64 marker are matched without regard to case, the type defaults to
  // text/plain, and parameters such as charset are dropped from it. In base64, blanks are skipped
  // and padding may be missing, so "aGk" and "aG k=" both give "hi". A lone "a" carries 6 bits,
  // too few for a byte, and is refused, as are foreign characters, data after padding and an
  // address without a comma. The expected binary bytes need an explicit length because they begin
  // with a null.
  const Case cases[] = {
      {"data:,plain", true, "text/plain", "plain"},
      {"data:text/html;charset=utf-8,%3Cb%3E", true, "text/html", "<b>"},
      {"DATA:application/octet-stream;BASE64,AAEC/w==", true, "application/octet-stream",
       std::string("\x00\x01\x02\xff", 4)},
      {"data:;base64,aGk", true, "text/plain", "hi"},
      {"data:;base64,aG k=", true, "text/plain", "hi"},
      {"data:;base64,a", false, "", ""},
      {"data:;base64,a$b=", false, "", ""},
      {"data:;base64,aG=k", false, "", ""},
      {"data:text/plain", false, "", ""},
      {"blob:client://myapp/1", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto data = DecodeDataUrl(c.url);
    // A mismatch ends the test here, so the lines below read the value only where one was both
    // expected and returned. Refused addresses have nothing more to compare.
    ASSERT_EQ(data.has_value(), c.valid) << c.url;
    if (!data) continue;
    EXPECT_EQ(data->mimeType, c.mimeType) << c.url;
    EXPECT_EQ(data->bytes, c.bytes) << c.url;
  }
}

}  // namespace
