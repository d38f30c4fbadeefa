// The storage commands, against a recording fake of the cloud interface and against the
// local Steam emulation writing to a temporary folder: what bytes a save becomes, what a
// load gives back, and each failure answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/SystemTestSupport.h"

namespace {

using systest::Answer;
using systest::Ask;
using systest::Failure;
using systest::Success;

// Saving and removing share this answer: both succeed with an empty text, so a test tells them
// apart by looking at the stored file.
const Answer kSaved = Success("");
const Answer kNoBlank = Failure(1, "Invalid query string; couldn't find a ' ' character");
const Answer kNotFound = Failure(1, "Empty file or not found");
const Answer kReadFailed = Failure(2, "Steam FileRead failed; check the logs");
const Answer kWriteFailed = Failure(2, "Steam FileWrite failed; check the logs");
const Answer kDeleteFailed = Failure(2, "Steam FileDelete failed; check the logs");

// Each TEST_P below runs once per value, so its expectations must hold for both backends; what can
// be checked on the fake alone sits behind `if (fake_)`.
enum class Backend { kFake, kLocal };

class BridgeCloudStorageTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A fatal failure here makes gtest skip the test body but still call TearDown, which therefore
  // has to cope with a half-built fixture.
  void SetUp() override {
    if (GetParam() == Backend::kFake) {
      fake_ = std::make_unique<systest::FakeSteam>();
    } else {
      // The folder comes first because dir_ takes its path, and both variables must be set before
      // SteamAPI_Init runs.
      root_ = std::make_unique<systest::TempDir>();
      ASSERT_FALSE(root_->path().empty());
      mode_ = std::make_unique<systest::ScopedEnv>("QUOREL_STEAM", "local");
      dir_ =
          std::make_unique<systest::ScopedEnv>("QUOREL_STEAM_DIR", root_->path().string().c_str());
      bool started = false;
      // The result leaves the lambda through `started`, so that the ASSERT stands in SetUp itself;
      // inside the lambda it would end just the lambda.
      systest::StderrOf([&] { started = SteamAPI_Init(); });
      ASSERT_TRUE(started);
    }
    ASSERT_NE(SteamRemoteStorage(), nullptr);
    // The client is built once Steam is in place, because its constructor already asks for the
    // user's stats.
    client_ = new BrowserClient();
  }
  void TearDown() override {
    // The client's reference is dropped while its backend is still running; the local one is
    // switched off afterwards.
    client_ = nullptr;
    if (GetParam() == Backend::kLocal) {
      // Stops the local backend, so later tests start with no Steam at all.
      systest::ScopedEnv off("QUOREL_STEAM", "off");
      systest::StderrOf([] { SteamAPI_Init(); });
    }
  }

  // The file's bytes as the cloud holds them; none when it is missing.
  static std::optional<std::string> Stored(const std::string& name) {
    ISteamRemoteStorage* storage = SteamRemoteStorage();
    const int32 size = storage->GetFileSize(name.c_str());
    // An empty file and a missing one both give nullopt, so a test can't tell them apart through
    // this helper.
    if (size <= 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    // The string is cut to the count FileRead returned, so a short read shows up as a mismatch
    // instead of as trailing NUL bytes.
    bytes.resize(static_cast<size_t>(storage->FileRead(name.c_str(), bytes.data(), size)));
    return bytes;
  }
  // Writes past the client, so a test can plant bytes StorageSet would not produce. A failed
  // ASSERT returns from this helper alone; the calling test goes on.
  static void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(SteamRemoteStorage()->FileWrite(name.c_str(), bytes.data(),
                                                static_cast<int32>(bytes.size())));
  }
  Answer Run(const std::string& request) { return Ask(*client_, request); }

  // Null on the local backend, so tests check it before touching the recorded calls.
  std::unique_ptr<systest::FakeSteam> fake_;
  CefRefPtr<BrowserClient> client_;

 private:
  std::unique_ptr<systest::TempDir> root_;
  std::unique_ptr<systest::ScopedEnv> mode_;
  std::unique_ptr<systest::ScopedEnv> dir_;
};

TEST_P(BridgeCloudStorageTest, ASaveIsTheKeyALineFeedAndTheValueInTheKeysFile) {
  struct Case {
    std::string request;
    std::string file;
    std::string bytes;
  };
  // The key ends at the first blank. "k v w" splits into k and "v w"; a trailing blank gives an
  // empty value but still a line feed; two blanks after the command give an empty key, whose file
  // is plain "store".
  const Case cases[] = {
      {"StorageSet k v w", "storek", "k\nv w"},
      {"StorageSet e ", "storee", "e\n"},
      {"StorageSet  v", "store", "\nv"},
      {"StorageSet \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xd0\xb7\xd0\xbd",
       "store\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87",
       "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\n\xd0\xb7\xd0\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Run(c.request), kSaved);
    EXPECT_EQ(Stored(c.file), c.bytes);
  }
  EXPECT_EQ(Run("StorageGet k"), Success("v w"));
  EXPECT_EQ(Run("StorageGet e"), Success(""));
  EXPECT_EQ(Run("StorageGet "), Success("v"));
}

// All values go to one key, so each save must replace the one before completely: the single NUL
// byte follows a 12-byte value and must come back without its tail. The explicit lengths keep the
// NUL bytes, at which a plain literal would end.
TEST_P(BridgeCloudStorageTest, EveryValueComesBackWhole) {
  const std::string values[] = {
      "plain",
      "line one\nline two\n\nline four\n",
      std::string("before\0after", 12),
      std::string("\0", 1),
      "{\"turn\":3,\"room\":\"\xd0\xb7\xd0\xb0\xd0\xbb\"}",
      std::string(100000, 'x') + "end",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 32));
    EXPECT_EQ(Run("StorageSet save " + value), kSaved);
    EXPECT_EQ(Run("StorageGet save"), Success(value));
  }
}

TEST_P(BridgeCloudStorageTest, ASaveWithoutABlankWritesNothing) {
  for (const char* request : {"StorageSet k", "StorageSet "}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Run(request), kNoBlank);
  }
  // These are the files the two requests would have written had the rest been taken as a key with
  // an empty value.
  EXPECT_EQ(Stored("storek"), std::nullopt);
  EXPECT_EQ(Stored("store"), std::nullopt);
}

TEST_P(BridgeCloudStorageTest, LoadingTakesTheTextAfterTheFirstLineWhateverThatLineSays) {
  Put("storek", "another key\nthe value\nmore");
  EXPECT_EQ(Run("StorageGet k"), Success("the value\nmore"));
  // Without a line feed there is no value part, yet the file exists and isn't empty, so the answer
  // is an empty success and not kNotFound.
  Put("storek", "no line feed");
  EXPECT_EQ(Run("StorageGet k"), Success(""));
  EXPECT_EQ(Run("StorageGet never-written"), kNotFound);
}

// The file is the key, a line feed and the value, so a key holding line feeds would be cut at
// its first one: the value starts after the requested key when the file starts with it.
TEST_P(BridgeCloudStorageTest, AKeyHoldingLineFeedsGivesBackItsOwnValue) {
  struct Case {
    std::string key;
    std::string value;
  };
  // With key "a\nb" the file is "a\nb\nvalue". Cutting at the first line feed would give
  // "b\nvalue"; skipping the key and its line feed gives "value".
  const Case cases[] = {
      {"a\nb", "value"}, {"\n", "v\nw"}, {"a\n\nb\n", ""}, {"x\ny", "x\ny"}, {"k\r\n", "b\nc"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the line feeds, which keeps the trace on one line.
    SCOPED_TRACE(::testing::PrintToString(c.key));
    EXPECT_EQ(Run("StorageSet " + c.key + " " + c.value), kSaved);
    EXPECT_EQ(Stored("store" + c.key), c.key + "\n" + c.value);
    EXPECT_EQ(Run("StorageGet " + c.key), Success(c.value));
  }
  // A file that does not start with the requested key still yields what follows its first
  // line feed.
  Put("storea\nb", "other\nkey\nvalue");
  EXPECT_EQ(Run("StorageGet a\nb"), Success("key\nvalue"));
}

TEST_P(BridgeCloudStorageTest, RemovingDeletesTheFileAndASecondRemoveFails) {
  EXPECT_EQ(Run("StorageSet k v"), kSaved);
  EXPECT_EQ(Run("StorageRemove k"), kSaved);
  EXPECT_EQ(Stored("storek"), std::nullopt);
  EXPECT_EQ(Run("StorageGet k"), kNotFound);
  // The failed delete is reported, although the file is already gone as the page wanted.
  EXPECT_EQ(Run("StorageRemove k"), kDeleteFailed);
}

// Steam names files by NUL-terminated text, so "store" + "a\0b" would be the file of key a.
TEST_P(BridgeCloudStorageTest, AKeyHoldingANulByteFailsAndLeavesTheOtherKeysFileAlone) {
  Put("storea", "a\nthe save of a");
  const std::string key("a\0b", 3);
  struct Case {
    std::string request;
    Answer answer;
    const char* line;
  };
  const Case cases[] = {
      {"StorageSet " + key + " overwritten", kWriteFailed,
       "WinQuorel StorageSet error: the key holds a NUL byte; not stored\n"},
      {"StorageGet " + key, kNotFound,
       "WinQuorel StorageGet error: the key holds a NUL byte; not read\n"},
      {"StorageRemove " + key, kDeleteFailed,
       "WinQuorel StorageRemove error: the key holds a NUL byte; not deleted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Drops the calls made by the client's constructor, by Put and by the previous round's Stored,
    // so what is left belongs to this request.
    if (fake_) fake_->calls.clear();
    const systest::Dispatched d = systest::Dispatch(*client_, c.request);
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_EQ(d.answers.size(), 1u);
    EXPECT_EQ(d.answers.front(), c.answer);
    // Searched for rather than compared whole, since the dispatcher logs its own OnQuery line to
    // the same output.
    EXPECT_NE(d.output.find(c.line), std::string::npos) << d.output;
    if (fake_) {
      // The key is refused before any Steam call. This check has to precede Stored below, which
      // makes recorded calls of its own.
      EXPECT_EQ(fake_->calls, std::vector<std::string>{});
    }
    EXPECT_EQ(Stored("storea"), "a\nthe save of a");
  }
  EXPECT_EQ(Run("StorageGet a"), Success("the save of a"));
}

// StorageGet and StorageRemove take the whole rest of the request as the key, blanks
// included; only StorageSet splits at a blank.
TEST_P(BridgeCloudStorageTest, KeysWithBlanksAreReadAndRemovedWhole) {
  // The file a key cut at its first blank would reach: "my key" would become "my". It must survive
  // the whole loop.
  Put("storemy", "my\nthe save of my");
  for (const std::string key : {"my key", "my  key", "my ", " my", "a b c"}) {
    SCOPED_TRACE("\"" + key + "\"");
    Put("store" + key, key + "\nvalue of " + key);
    EXPECT_EQ(Run("StorageGet " + key), Success("value of " + key));
    EXPECT_EQ(Run("StorageRemove " + key), kSaved);
    EXPECT_EQ(Stored("store" + key), std::nullopt);
    EXPECT_EQ(Run("StorageGet " + key), kNotFound);
  }
  EXPECT_EQ(Stored("storemy"), "my\nthe save of my");
  // A save of such a key lands under its first word, as the page's keys hold no blank.
  EXPECT_EQ(Run("StorageSet my key v"), kSaved);
  // The request splits into key "my" and value "key v", so the earlier save of "my" is
  // overwritten.
  EXPECT_EQ(Stored("storemy"), "my\nkey v");
}

INSTANTIATE_TEST_SUITE_P(Backends, BridgeCloudStorageTest,
                         ::testing::Values(Backend::kFake, Backend::kLocal), [](const auto& param) {
                           // The name becomes the test's suffix; gtest wants these unique and made
                           // of letters, digits and underscores.
                           return param.param == Backend::kFake ? "Fake" : "Local";
                         });

class BridgeCloudStorageFaultTest : public ::testing::Test {
 protected:
  // Declared before client_, so it is in place when the client's constructor looks for Steam and
  // outlives the client.
  systest::FakeSteam steam_;
  CefRefPtr<BrowserClient> client_ = new BrowserClient();
};

TEST_F(BridgeCloudStorageFaultTest, AShortReadIsNoValue) {
  steam_.storage.files["storek"] = "k\nwhole save";
  // The same file fails and then loads once the fault is lifted, so the first answer comes from
  // the short read and not from the contents. A truncated save is reported, not handed to the page
  // as if whole.
  steam_.storage.shortReadBy = 1;
  EXPECT_EQ(Ask(*client_, "StorageGet k"), kReadFailed);
  steam_.storage.shortReadBy = 0;
  EXPECT_EQ(Ask(*client_, "StorageGet k"), Success("whole save"));
}

TEST_F(BridgeCloudStorageFaultTest, WithoutSteamAKeyHoldingANulByteIsStillCodeZero) {
  steam_.withStorage = false;
  const std::string key("a\0b", 3);
  for (const std::string& request :
       {"StorageSet " + key + " v", "StorageGet " + key, "StorageRemove " + key}) {
    const systest::Dispatched d = systest::Dispatch(*client_, request);
    ASSERT_EQ(d.answers.size(), 1u);
    EXPECT_EQ(d.answers.front(), Failure(0, "Steam not available"));
    // The missing interface is noticed before the key is examined; the other order would log the
    // NUL byte and answer with code 1 or 2.
    EXPECT_EQ(d.output.find("NUL byte"), std::string::npos) << d.output;
  }
}

TEST_F(BridgeCloudStorageFaultTest, RefusedWritesAndDeletesAreReportedAndLeaveTheOldFile) {
  // Put straight into the fake's map, so no FileWrite is recorded and the call list below stays
  // exact.
  steam_.storage.files["storek"] = "k\nold";
  steam_.storage.refuseWrite = true;
  EXPECT_EQ(Ask(*client_, "StorageSet k new"), kWriteFailed);
  steam_.storage.refuseDelete = true;
  EXPECT_EQ(Ask(*client_, "StorageRemove k"), kDeleteFailed);
  EXPECT_EQ(steam_.storage.files["storek"], "k\nold");
  // The first entry is the constructor's stats request. One entry for each command shows that the
  // refusal came from Steam and that neither command tried again.
  EXPECT_EQ(steam_.calls, (std::vector<std::string>{"RequestUserStats 76561197960287930",
                                                    "FileWrite storek", "FileDelete storek"}));
}

}  // namespace
