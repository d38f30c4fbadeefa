// The page bridge's answers to requests and messages that reach no
// document's functions: what is no JSON, lacks the run's key, passes the
// size cap, or names what is not there. The engine's side is faked.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordedReply.h"
#include "core/RuntimeCore.h"
#include "pagebridge/PageBridge.h"

namespace {

namespace pagebridge = quorel::runtime::pagebridge;
using pagebridge::BodyRead;

// Lives outside the request, because HandleRequest takes ownership of the request and the test
// reads the outcome afterwards.
struct Finished {
  std::vector<std::string> json;
  std::vector<std::string> errors;
};

// Plays the engine's side of one request: it hands out a fixed path and body and records how the
// bridge finished it. The Finished it refers to must outlive it.
class FakeRequest : public pagebridge::Request {
 public:
  FakeRequest(std::string path, BodyRead read, std::string body, Finished& finished)
      : path_(std::move(path)), read_(read), body_(std::move(body)), finished_(finished) {}
  std::string Path() const override { return path_; }
  // The outcome is preset and the cap ignored, so an oversized body can be tested without building
  // one. Text is appended to the caller's string only for kRead; the other outcomes leave it
  // untouched.
  BodyRead ReadBody(std::string& body, std::size_t /*cap*/) override {
    if (read_ == BodyRead::kRead) body += body_;
    return read_;
  }
  void FinishJson(const std::string& json) override { finished_.json.push_back(json); }
  void FinishError(const char* text) override { finished_.errors.push_back(text); }

 private:
  std::string path_;
  BodyRead read_;
  std::string body_;
  Finished& finished_;
};

using FakeReply = quorel::runtime::testing::RecordedReply;

// This run's key, made on first use.
const std::string& RunKey() {
  if (pagebridge::Key().empty()) pagebridge::BridgeScriptWithNewKey();
  return pagebridge::Key();
}

// A body sealed with this run's key (its last member, as the bridge script seals).
std::string Sealed(const std::string& members) {
  // The comma appears only when there are members, so Sealed("") is still valid JSON with the key
  // alone.
  return "{" + members + (members.empty() ? "" : ",") + "\"key\":\"" + RunKey() + "\"}";
}

constexpr const char* kNotOurs = "The bridge request did not come from the runtime's page script";

// Replaces the run's key along the way. Tests that run later in the process must therefore ask
// RunKey() again and not keep an older value.
TEST(PageBridgeHandling, TheBridgeScriptCarriesTheRunsKey) {
  const std::string key = RunKey();  // a copy: a new key follows
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The plain script must not contain the key; only the text returned by BridgeScriptWithNewKey
  // does, with the placeholder replaced.
  EXPECT_EQ(std::string(pagebridge::BridgeScript()).find(key), std::string::npos);
  const std::string script = pagebridge::BridgeScriptWithNewKey();
  EXPECT_NE(pagebridge::Key(), key) << "every run makes its own key";
  EXPECT_NE(script.find(pagebridge::Key()), std::string::npos);
  EXPECT_EQ(script.find("@QUOREL_BRIDGE_KEY@"), std::string::npos);
}

// Sends each request through HandleRequest and checks that it is finished exactly once, either
// with JSON or with an error text.
TEST(PageBridgeHandling, RequestsThatReachNoFunctionAreAnsweredOrFailed) {
  struct Case {
    const char* what;
    const char* path;
    BodyRead read;
    std::string body;
    // Exactly one of json and error is set in each case. The loop relies on it: without json it
    // dereferences error.
    std::optional<std::string> json;
    std::optional<std::string> error;
  };
  const std::string tooLarge = "The request is too large for the runtime (over 128 MiB)";
  // Both over-cap bodies are empty and carry no key, yet get the size answer, so size is judged
  // before the key. A call gets it as JSON under "refused", other requests as an error. With "the
  // key not last" the right key comes first and a forged one last, and the request is still
  // refused: the earlier match does not count. The cases from "an unknown request" on are sealed,
  // since without the key they would all end in kNotOurs.
  const Case cases[] = {
      {"no JSON", "/created", BodyRead::kRead, "{", std::nullopt,
       "The bridge request is no JSON object"},
      {"no object", "/call", BodyRead::kRead, "[1]", std::nullopt,
       "The bridge request is no JSON object"},
      {"unreadable", "/call", BodyRead::kUnreadable, "", std::nullopt,
       "The bridge request is no JSON object"},
      {"without a key", "/created", BodyRead::kRead, R"({"token":"t"})", std::nullopt, kNotOurs},
      {"with another key", "/call", BodyRead::kRead, R"({"token":"t","key":"0123"})", std::nullopt,
       kNotOurs},
      {"the key not last", "/call", BodyRead::kRead,
       "{\"key\":\"" + RunKey() + "\",\"key\":\"forged\"}", std::nullopt, kNotOurs},
      {"a call over the cap", "/call", BodyRead::kOverCap, "", "{\"refused\":\"" + tooLarge + "\"}",
       std::nullopt},
      {"another request over the cap", "/created", BodyRead::kOverCap, "", std::nullopt, tooLarge},
      {"an unknown request", "/other", BodyRead::kRead, Sealed(""), std::nullopt,
       "Unknown bridge request"},
      {"created without a token", "/created", BodyRead::kRead, Sealed(""), "{\"functions\":[]}",
       std::nullopt},
      {"a frame path that is refused", "/created", BodyRead::kRead,
       Sealed(R"("token":"t","path":"0/x")"),
       "{\"error\":\"The runtime refused this document: its frame path is malformed or nested "
       "deeper than the runtime serves\",\"functions\":[]}",
       std::nullopt},
      {"a call of an unknown document", "/call", BodyRead::kRead,
       Sealed(R"("token":"nobody","fn":"cefQuery")"),
       "{\"exception\":\"The page's script context is gone\"}", std::nullopt},
      {"gone of an unknown document", "/gone", BodyRead::kRead, Sealed(R"("token":"nobody")"), "{}",
       std::nullopt},
  };
  // Declared before documents, which is built on it, so that it is destroyed after it.
  CefRefPtr<quorel::runtime::BrowserImpl> browser =
      new quorel::runtime::BrowserImpl(1, nullptr, false);
  pagebridge::Documents documents(*browser);
  for (const Case& c : cases) {
    Finished finished;
    pagebridge::HandleRequest(documents,
                              std::make_unique<FakeRequest>(c.path, c.read, c.body, finished));
    // The sum catches a request that was never finished, finished twice, or finished both ways.
    ASSERT_EQ(finished.json.size() + finished.errors.size(), 1u) << c.what << ": finished once";
    if (c.json) {
      ASSERT_EQ(finished.json.size(), 1u) << c.what;
      EXPECT_EQ(finished.json[0], *c.json) << c.what;
    } else {
      ASSERT_EQ(finished.errors.size(), 1u) << c.what;
      EXPECT_EQ(finished.errors[0], *c.error) << c.what;
    }
  }
  // All cases shared this one Documents, so zero shows that none left a document behind, including
  // the two "/created" requests that were answered with JSON.
  EXPECT_EQ(documents.Count(), 0u);
}

// Messages in JSON form, as opposed to compact frames, each of which must be answered before
// HandleMessage returns.
TEST(PageBridgeHandling, MessagesThatReachNoDocumentAreAnsweredAtOnce) {
  struct Case {
    const char* what;
    // nullopt stands for a message that carries no string at all, which is different from an empty
    // one.
    std::optional<std::string> text;
    std::string answer;
  };
  const std::string noObject = "{\"exception\":\"The bridge message is no JSON object\"}";
  // "\"poll\"" is valid JSON but a bare string, so it gets the same answer as broken JSON. The
  // message without a key names a poll and a token and is still refused for the key; only the
  // sealed one gets as far as the document lookup and its "gone".
  const Case cases[] = {
      {"no string", std::nullopt, noObject},
      {"no JSON", std::string("{\"op\":"), noObject},
      {"a raw U+0000", std::string("{\"op\":\"poll\0\"}", 15), noObject},
      {"no object", std::string("\"poll\""), noObject},
      {"without a key", std::string(R"({"op":"poll","token":"t"})"),
       std::string("{\"exception\":\"") + kNotOurs + "\"}"},
      {"of an unknown document", Sealed(R"("op":"poll","token":"nobody")"), "{\"gone\":true}"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers;
    // The view points into the case's own string, which stays alive for the whole loop.
    pagebridge::HandleMessage(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt,
                              std::make_unique<FakeReply>(answers));
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(answers[0], c.answer) << c.what;
  }
}

}  // namespace
