// Keys of the storage commands against the local Steam emulation in a temporary folder:
// keys holding every byte value a page's text can bring (every character U+0001..U+00FF,
// and one character for each UTF-8 lead byte), path-like keys and very long keys are all
// stored side by side, each read back as written, none reaching another key's file, and
// nothing is written outside the cloud folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/SystemTestSupport.h"

namespace {

using systest::Answer;
using systest::Ask;
using systest::Failure;
using systest::Success;

const Answer kSaved = Success("");
const Answer kNotFound = Failure(1, "Empty file or not found");
const Answer kWriteFailed = Failure(2, "Steam FileWrite failed; check the logs");

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

// A character whose UTF-8 form starts with `lead` (0xC2..0xF4).
char32_t WithLead(unsigned lead) {
  if (lead <= 0xDF) return char32_t(lead - 0xC0) << 6;
  if (lead == 0xE0) return 0x800;
  if (lead == 0xED) return 0xD000;
  if (lead <= 0xEF) return char32_t(lead - 0xE0) << 12;
  if (lead == 0xF0) return 0x10000;
  return char32_t(lead - 0xF0) << 18;
}

// Every key stored at once: none may be another's file. A save's key ends at its first
// blank, so no key here holds U+0020.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (char32_t cp = 0x01; cp <= 0xFF; ++cp) {
    if (cp != ' ') keys.push_back(Utf8(cp));
  }
  // U+0080..U+00FF above bring the lead bytes 0xC2 and 0xC3.
  for (unsigned lead = 0xC4; lead <= 0xF4; ++lead) keys.push_back(Utf8(WithLead(lead)));
  for (const char* key : {"", "..", "../x", "a/../../b", "./", "//", "%2E%2E", "%2F", "store", "a+",
                          "a%", ".tmp-1-0", "CON", "aux.txt", "Aa", "aA"}) {
    keys.push_back(key);
  }
  // The longest keys a cloud name can hold ("store" + 255 bytes), some of them cut into
  // folders on disk, two sharing their first folder.
  keys.push_back(std::string(255, 'a'));
  keys.push_back(std::string(254, 'a') + "b");
  std::string climbing;
  while (climbing.size() + 3 <= 255) climbing += "../";
  keys.push_back(climbing);
  std::string wide;
  while (wide.size() + 2 <= 255) wide += Utf8(0xFF);
  keys.push_back(wide);
  std::string mixed;
  for (char32_t cp = 0x01; mixed.size() + 2 <= 255; cp = cp % 0xFF + 1) {
    if (cp != ' ') mixed += Utf8(cp);
  }
  keys.push_back(mixed);
  return keys;
}

class BridgeCloudKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path() / "steam";
    bool started = false;
    systest::StderrOf([&] { started = SteamAPI_Init(); });
    ASSERT_TRUE(started);
    ASSERT_NE(SteamRemoteStorage(), nullptr);
    client_ = new BrowserClient();
  }
  void TearDown() override {
    client_ = nullptr;
    systest::ScopedEnv off("QUOREL_STEAM", "off");
    systest::StderrOf([] { SteamAPI_Init(); });
  }

  Answer Run(const std::string& request) { return Ask(*client_, request); }

  // Paths under the test's folder that are not the Steam root or inside its cloud folder.
  std::vector<std::string> OutsideTheCloud() const {
    std::vector<std::string> outside;
    std::error_code error;
    const std::filesystem::path cloud = root_ / "cloud";
    for (auto it = std::filesystem::recursive_directory_iterator(folder_.path(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::filesystem::path relative = it->path().lexically_relative(cloud);
      if (it->path() == root_ || (!relative.empty() && *relative.begin() != "..")) continue;
      outside.push_back(it->path().string());
    }
    return outside;
  }

  size_t FilesInTheCloud() const {
#ifdef _WIN32
    // Long keys make paths longer than the C library's directory functions take.
    std::error_code failure;
    return CountFiles(
        L"\\\\?\\" +
        std::filesystem::absolute(root_ / "cloud", failure).make_preferred().wstring());
#endif
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root_ / "cloud", error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) ++count;
    }
    return count;
  }

#ifdef _WIN32
  static size_t CountFiles(const std::wstring& dir) {
    size_t count = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      count +=
          (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CountFiles(dir + L"\\" + name) : 1;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return count;
  }
#endif
  systest::TempDir folder_;
  std::filesystem::path root_;
  systest::ScopedEnv mode_{"QUOREL_STEAM", "local"};
  systest::ScopedEnv dir_{"QUOREL_STEAM_DIR", (folder_.path() / "steam").c_str()};
  CefRefPtr<BrowserClient> client_;
};

std::string ValueOf(size_t index) {
  return "value " + std::to_string(index) + " \xe2\x9c\x93";
}

// What a load of the key answers: the value saved under it, whole, even when the key holds
// line feeds (the file is the key, a line feed and the value, and a load takes what follows
// the requested key).
std::string Loaded(const std::string& /*key*/, size_t index) {
  return ValueOf(index);
}

std::string Shown(const std::string& key) {
  std::string shown;
  for (unsigned char c : key.substr(0, 24)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    shown += c >= 0x21 && c < 0x7F ? std::string(1, char(c))
                                   : std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
  }
  return shown + (key.size() > 24 ? "... (" + std::to_string(key.size()) + " bytes)" : "");
}

TEST_F(BridgeCloudKeysTest, EveryKeyIsItsOwnFileInsideTheCloudFolder) {
  const std::vector<std::string> keys = Keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + Shown(keys[i]));
    ASSERT_EQ(Run("StorageSet " + keys[i] + " " + ValueOf(i)), kSaved);
  }
  EXPECT_EQ(OutsideTheCloud(), std::vector<std::string>{});
  EXPECT_EQ(FilesInTheCloud(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + Shown(keys[i]));
    EXPECT_EQ(Run("StorageGet " + keys[i]), Success(Loaded(keys[i], i)));
  }
  for (size_t i = 0; i < keys.size(); i += 2) {
    SCOPED_TRACE("key " + Shown(keys[i]));
    EXPECT_EQ(Run("StorageRemove " + keys[i]), kSaved);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + Shown(keys[i]));
    EXPECT_EQ(Run("StorageGet " + keys[i]), i % 2 == 0 ? kNotFound : Success(Loaded(keys[i], i)));
  }
  EXPECT_EQ(FilesInTheCloud(), keys.size() / 2);
  EXPECT_EQ(OutsideTheCloud(), std::vector<std::string>{});
}

TEST_F(BridgeCloudKeysTest, AKeyTooLongForACloudNameFailsAndWritesNothing) {
  for (const std::string& key : {std::string(256, 'a'), std::string(1000, '/'),
                                 std::string(200, '.') + std::string(200, 'x')}) {
    SCOPED_TRACE("key " + Shown(key));
    EXPECT_EQ(Run("StorageSet " + key + " v"), kWriteFailed);
    EXPECT_EQ(Run("StorageGet " + key), kNotFound);
  }
  EXPECT_EQ(FilesInTheCloud(), 0u);
  EXPECT_EQ(OutsideTheCloud(), std::vector<std::string>{});
}

// Keys holding a NUL byte: whatever they are answered, they must not reach the file of the
// key that ends at the NUL, nor leave anything outside the cloud.
TEST_F(BridgeCloudKeysTest, AKeyHoldingANulByteLeavesEveryOtherKeysFileAlone) {
  const std::vector<std::string> plain = {"a", "", "..", std::string(250, 'a')};
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(Run("StorageSet " + plain[i] + " " + ValueOf(i)), kSaved);
  }
  const std::vector<std::string> withNul = {std::string("a\0b", 3), std::string("\0", 1),
                                            std::string("a\0", 2), std::string("..\0/x", 5),
                                            std::string(250, 'a') + std::string("\0tail", 5)};
  for (const std::string& key : withNul) {
    SCOPED_TRACE("key " + Shown(key));
    Run("StorageSet " + key + " overwritten");
    Run("StorageGet " + key);
    Run("StorageRemove " + key);
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(Run("StorageGet " + plain[i]), Success(ValueOf(i))) << Shown(plain[i]);
    }
  }
  EXPECT_EQ(FilesInTheCloud(), plain.size());
  EXPECT_EQ(OutsideTheCloud(), std::vector<std::string>{});
}

}  // namespace
