// The archive reader against archives made to mislead it: directory entries that share
// or overlap each other's data, a directory that lies about itself, and entry names
// holding "..", NUL bytes or invalid UTF-8. Each gets a clear answer: an entry is served
// under its own name with its own bytes or not at all, and nothing else is disturbed.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <malloc.h>
#endif
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Stream.h"
#include "runtime/ZipArchive.h"
#include "support/ZipBytes.h"

namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;

using ziptest::Crc;
using ziptest::Put16;
using ziptest::Put32;
using ziptest::RawDeflate;

// An archive written piece by piece: local entries first, then directory entries that
// may point at any of them, then the end record.
class ZipWriter {
 public:
  // Appends a local entry; answers its offset.
  size_t AddLocal(const std::string& name, const std::string& data, uint16_t method) {
    const size_t offset = bytes_.size();
    const std::string stored = method == kDeflate ? RawDeflate(data) : data;
    Put32(bytes_, 0x04034b50);
    Put16(bytes_, 20);
    Put16(bytes_, 0);
    Put16(bytes_, method);
    Put32(bytes_, 0);
    Put32(bytes_, Crc(data));
    Put32(bytes_, stored.size());
    Put32(bytes_, data.size());
    Put16(bytes_, name.size());
    Put16(bytes_, 0);
    bytes_ += name;
    bytes_ += stored;
    locals_.push_back({offset, data, stored.size(), method});
    return offset;
  }
  // Appends raw bytes (to be pointed into).
  void AddRaw(const std::string& raw) { bytes_ += raw; }
  size_t size() const { return bytes_.size(); }

  // A directory entry for the local entry at `local` (its index), under `name`.
  void AddCentral(const std::string& name, size_t local) {
    const Local& l = locals_.at(local);
    AddCentralRaw(name, l.offset, l.method, Crc(l.data), l.storedSize, l.data.size());
  }
  void AddCentralRaw(const std::string& name, uint64_t offset, uint16_t method, uint32_t crc,
                     uint64_t compressedSize, uint64_t size) {
    Put32(central_, 0x02014b50);
    Put16(central_, 0x031E);
    Put16(central_, 20);
    Put16(central_, 0);
    Put16(central_, method);
    Put32(central_, 0);
    Put32(central_, crc);
    Put32(central_, compressedSize);
    Put32(central_, size);
    Put16(central_, name.size());
    Put32(central_, 0);  // extra and comment lengths
    Put32(central_, 0);  // disk, internal attributes
    Put32(central_, 0);  // external attributes
    Put32(central_, offset);
    central_ += name;
    ++count_;
  }

  struct EndClaims {
    std::optional<uint64_t> count;
    std::optional<uint64_t> directorySize;
    std::optional<uint64_t> directoryOffset;
  };
  std::string Finish(const EndClaims& claims = {}) const {
    std::string zip = bytes_ + central_;
    Put32(zip, 0x06054b50);
    Put32(zip, 0);
    Put16(zip, claims.count.value_or(count_));
    Put16(zip, claims.count.value_or(count_));
    Put32(zip, claims.directorySize.value_or(central_.size()));
    Put32(zip, claims.directoryOffset.value_or(bytes_.size()));
    Put16(zip, 0);
    return zip;
  }

 private:
  struct Local {
    size_t offset;
    std::string data;
    size_t storedSize;
    uint16_t method;
  };
  std::string bytes_;
  std::string central_;
  std::vector<Local> locals_;
  uint64_t count_ = 0;
};

CefRefPtr<CefZipArchive> Open(const std::string& bytes, size_t* loaded = nullptr) {
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  const size_t count = archive->Load(
      CefStreamReader::CreateForData(const_cast<char*>(bytes.data()), bytes.size()), "", false);
  if (loaded) *loaded = count;
  return archive;
}

// The entry's bytes, read through a reader and checked against GetData.
std::optional<std::string> Content(CefZipArchive& archive, const CefString& name) {
  CefRefPtr<CefZipArchive::File> file = archive.GetFile(name);
  if (!file) return std::nullopt;
  const std::string data(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize());
  std::string read;
  char buffer[5];
  CefRefPtr<CefStreamReader> reader = file->GetStreamReader();
  while (size_t got = reader->Read(buffer, 1, sizeof buffer)) read.append(buffer, got);
  EXPECT_EQ(read, data);
  return data;
}

std::vector<std::u16string> Names(CefZipArchive& archive) {
  CefZipArchive::FileMap files;
  archive.GetFiles(files);
  std::vector<std::u16string> names;
  for (const auto& [name, file] : files) names.push_back(name.ToString16());
  return names;
}

TEST(RuntimeZipHostileTest, EntriesSharingOneLocalEntryAreEachServedWithItsBytes) {
  ZipWriter zip;
  const std::string page = "<html>shared</html>";
  zip.AddLocal("inner-name.html", page, kDeflate);
  zip.AddLocal("other.txt", "other", kStored);
  zip.AddCentral("a.html", 0);
  zip.AddCentral("b.html", 0);
  zip.AddCentral("other.txt", 1);
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  EXPECT_EQ(Content(*archive, "a.html"), page);
  EXPECT_EQ(Content(*archive, "b.html"), page);
  EXPECT_EQ(Content(*archive, "other.txt"), "other");
  EXPECT_FALSE(archive->HasFile("inner-name.html")) << "only the directory names entries";
  EXPECT_EQ(archive->GetFileCount(), 3u);
}

TEST(RuntimeZipHostileTest, AnEntryWhoseDataHoldsAnotherEntryServesBothWhole) {
  // "outer.bin" is stored, and its bytes are the whole local entry of "inner.txt", which
  // the directory names too: two entries over the same bytes, each sound by itself.
  ZipWriter innerOnly;
  innerOnly.AddLocal("inner.txt", "the inner entry", kStored);
  const std::string innerLocal = innerOnly.Finish().substr(0, innerOnly.size());

  ZipWriter zip;
  zip.AddLocal("outer.bin", innerLocal, kStored);
  const size_t innerOffset = zip.size() - innerLocal.size();
  zip.AddCentral("outer.bin", 0);
  zip.AddCentralRaw("inner.txt", innerOffset, kStored, Crc("the inner entry"), 15, 15);
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  EXPECT_EQ(Content(*archive, "outer.bin"), innerLocal);
  EXPECT_EQ(Content(*archive, "inner.txt"), "the inner entry");
}

TEST(RuntimeZipHostileTest, DataClaimedOverTheNextEntryIsRefusedAndTheNextStillServed) {
  ZipWriter zip;
  zip.AddLocal("first.txt", "first", kStored);
  zip.AddLocal("second.txt", "second entry", kStored);
  // first.txt claims to run on over second.txt's local entry; its checksum is the one of
  // its own five bytes, so the longer data cannot pass.
  const size_t claimed = zip.size() - (30 + 9);  // from first.txt's data to the directory
  zip.AddCentralRaw("first.txt", 0, kStored, Crc("first"), claimed, claimed);
  zip.AddCentral("second.txt", 1);
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  EXPECT_FALSE(archive->HasFile("first.txt"));
  EXPECT_EQ(Content(*archive, "second.txt"), "second entry");
  EXPECT_EQ(archive->GetFileCount(), 1u);
}

// Bytes the heap holds for the program (Windows: the process's private memory).
size_t HeapInUse() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(),
                          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters.PrivateUsage;
#else
  return mallinfo2().uordblks;
#endif
}

TEST(RuntimeZipHostileTest, ManyEntriesOverOneDeflatedEntryInflateOnlyWhatIsAskedFor) {
  // 300 names for one 1 MiB entry that deflates to about a kilobyte: reading them all
  // eagerly would take 300 MiB; a lookup must take about one entry's size.
  const std::string zeros(size_t{1} << 20, '\0');
  ZipWriter zip;
  zip.AddLocal("zeros.bin", zeros, kDeflate);
  for (int i = 0; i < 300; ++i) zip.AddCentral("z" + std::to_string(i), 0);
  const std::string bytes = zip.Finish();
  ASSERT_LT(bytes.size(), size_t{64} << 10);

  const size_t before = HeapInUse();
  size_t loaded = 0;
  CefRefPtr<CefZipArchive> archive = Open(bytes, &loaded);
  EXPECT_EQ(loaded, 300u);
  CefRefPtr<CefZipArchive::File> file = archive->GetFile("z123");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetDataSize(), zeros.size());
  const size_t after = HeapInUse();
  // mallinfo2 counts nothing under AddressSanitizer's allocator; the bound then holds
  // trivially and the sanitizer run checks only for faults.
  EXPECT_LT(after > before ? after - before : 0, size_t{4} << 20);
}

TEST(RuntimeZipHostileTest, AnEndRecordThatLiesAboutItsDirectoryServesOnlyWhatIsThere) {
  struct Case {
    const char* name;
    ZipWriter::EndClaims claims;
    size_t served;
  };
  const Case cases[] = {
      {"count larger than the directory", {65535, std::nullopt, std::nullopt}, 2},
      {"count smaller than the directory", {1, std::nullopt, std::nullopt}, 1},
      {"count zero", {0, std::nullopt, std::nullopt}, 0},
      {"directory larger than the archive", {std::nullopt, 0xFFFFFFFF, std::nullopt}, 0},
      {"directory beyond the archive", {std::nullopt, std::nullopt, 0xFFFFFFF0}, 0},
      {"directory at the start", {std::nullopt, std::nullopt, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter zip;
    zip.AddLocal("a.txt", "alpha", kStored);
    zip.AddLocal("b.txt", "beta", kDeflate);
    zip.AddCentral("a.txt", 0);
    zip.AddCentral("b.txt", 1);
    CefRefPtr<CefZipArchive> archive = Open(zip.Finish(c.claims));
    EXPECT_EQ(archive->GetFileCount(), c.served);
    if (c.served >= 1) {
      EXPECT_EQ(Content(*archive, "a.txt"), "alpha");
    }
    if (c.served == 2) {
      EXPECT_EQ(Content(*archive, "b.txt"), "beta");
    }
  }
}

TEST(RuntimeZipHostileTest, NamesWithDotsAreNamesNotPaths) {
  ZipWriter zip;
  const std::vector<std::string> names = {"../escape.txt", "a/../b.txt", "/abs.txt",
                                          "./c.txt",       "..",         "d\\..\\e.txt"};
  for (size_t i = 0; i < names.size(); ++i) {
    zip.AddLocal(names[i], "content " + std::to_string(i), kStored);
    zip.AddCentral(names[i], i);
  }
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Content(*archive, names[i]), "content " + std::to_string(i)) << names[i];
  }
  for (const char* resolved : {"escape.txt", "b.txt", "abs.txt", "c.txt", "e.txt", "a/b.txt"}) {
    EXPECT_FALSE(archive->HasFile(resolved)) << resolved;
  }
  EXPECT_EQ(archive->GetFileCount(), names.size());
}

TEST(RuntimeZipHostileTest, ANameHoldingANulByteIsItsOwnNameAndNoOther) {
  ZipWriter zip;
  const std::string withNul("a\0b.txt", 7);
  const std::string endsInNul("c\0", 2);
  zip.AddLocal("a", "plain a", kStored);
  zip.AddLocal(withNul, "a nul b", kStored);
  zip.AddLocal(endsInNul, "c nul", kStored);
  zip.AddCentral("a", 0);
  zip.AddCentral(withNul, 1);
  zip.AddCentral(endsInNul, 2);
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  EXPECT_EQ(Content(*archive, "a"), "plain a");
  EXPECT_EQ(Content(*archive, CefString(withNul)), "a nul b");
  EXPECT_EQ(Content(*archive, CefString(endsInNul)), "c nul");
  EXPECT_FALSE(archive->HasFile("c"));
  EXPECT_FALSE(archive->HasFile(CefString(std::string("a\0", 2))));
  EXPECT_EQ(archive->GetFileCount(), 3u);
}

TEST(RuntimeZipHostileTest, AnInvalidUtf8NameIsTheTextItDecodesTo) {
  // A byte that cannot start a character becomes U+FFFD, in the directory as in a lookup;
  // two names that decode to the same text are one name, and the first entry stays.
  ZipWriter zip;
  zip.AddLocal("\xFF.txt", "first", kStored);
  zip.AddLocal("\xFE.txt", "second", kStored);
  zip.AddLocal("ok\xC3\xA4.txt", "valid", kStored);
  zip.AddCentral("\xFF.txt", 0);
  zip.AddCentral("\xFE.txt", 1);
  zip.AddCentral("ok\xC3\xA4.txt", 2);
  CefRefPtr<CefZipArchive> archive = Open(zip.Finish());
  EXPECT_EQ(Content(*archive, "\xFF.txt"), "first");
  EXPECT_EQ(Content(*archive, "\xFE.txt"), "first");
  EXPECT_EQ(Content(*archive, CefString(u"\uFFFD.txt")), "first");
  EXPECT_EQ(Content(*archive, "ok\xC3\xA4.txt"), "valid");
  EXPECT_EQ(Names(*archive), (std::vector<std::u16string>{u"ok\u00E4.txt", u"\uFFFD.txt"}));
}

}  // namespace
