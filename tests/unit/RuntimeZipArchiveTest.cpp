/*
 * Builds ZIP archives byte by byte in memory and checks what CefZipArchive serves from them and
 * what it refuses. Entry and ArchiveOptions describe an archive, including headers that lie;
 * BuildZip turns them into bytes, Open loads those and Content reads one entry back along two
 * paths. Tables cover odd single entries, duplicate names and false size claims, while the damage
 * tests cut short or flip bits in a sound archive. The replaced operator new keeps one
 * process-wide maximum, so a test that bounds allocations must reset it after building its archive
 * and before loading.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Stream.h"
#include "runtime/ZipArchive.h"
#include "support/ZipBytes.h"

// The largest single allocation, so tests can show a hostile size claim is
// refused before anything is allocated for it. Every other behaviour of
// operator new is left as it was.
namespace {
// This maximum never falls by itself. It is constant-initialised, so allocations made by static
// constructors before main already find it valid.
std::atomic<size_t> largestAllocation{0};
// Called through a pointer the optimiser cannot see through, so it does not
// mistake the replaced delete's free for one of memory from the real new.
void (*volatile releaseMemory)(void*) = std::free;
}  // namespace

// Replaces the global allocator for the whole test program. The standard array form of new calls
// this one, so its requests are counted too.
void* operator new(std::size_t size) {
  size_t seen = largestAllocation.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has stored a larger one. With size 300 and seen 100, a rival's 500 makes seen 500 and stops
  // the loop. Relaxed order is enough because no other data depends on the number.
  while (size > seen &&
         !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would look like exhausted memory, while operator new has to
  // return a real pointer even for size zero.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must end in free because the memory came from malloc. The size given to the
// second form is not needed for that.
void operator delete(void* p) noexcept {
  releaseMemory(p);
}
void operator delete(void* p, std::size_t) noexcept {
  releaseMemory(p);
}

namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;
// With this bit set, BuildZip writes zeros for the CRC and sizes in the local header and puts the
// values after the data. The central directory still carries them.
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// One entry as the test writes it; the optional fields make it lie.
struct Entry {
  Entry() = default;
  // The short form gives a sound deflated entry from just a name and data. The fields that lie are
  // assigned afterwards.
  Entry(std::string entryName, std::string entryData, uint16_t entryMethod = kDeflate,
        uint16_t entryFlags = 0)
      : name(std::move(entryName)),
        data(std::move(entryData)),
        method(entryMethod),
        flags(entryFlags) {}

  std::string name;
  std::string data;
  uint16_t method = kDeflate;
  uint16_t flags = 0;
  bool zip64 = false;            // sizes and offset only in a ZIP64 extra block
  bool zip64OffsetOnly = false;  // just the offset there, sizes in 32 bits
  // An empty optional means BuildZip writes the true value. A claimed size or CRC goes into the
  // local and the central header alike, so the two agree on the lie, whereas a claimed offset
  // appears just in the central one.
  std::optional<uint64_t> declaredSize;
  std::optional<uint64_t> declaredCompressedSize;
  std::optional<uint64_t> declaredOffset;
  std::optional<uint32_t> crc;
  // Goes into the central directory's extra field, not the local header's.
  std::string extraBefore;  // other extra blocks ahead of the ZIP64 one
};

struct ArchiveOptions {
  bool zip64End = false;  // EOCD64 + locator, 32-bit end record saturated
  // Changes the number in the end record without changing how many directory records are written.
  std::optional<uint64_t> declaredCount;
  std::string comment;
};

ArchiveOptions Zip64End(std::optional<uint64_t> declaredCount = std::nullopt) {
  ArchiveOptions options;
  options.zip64End = true;
  options.declaredCount = declaredCount;
  return options;
}
// Takes the format as a flag so the damage tests can pass their parameter straight through; true
// gives the same options as Zip64End().
ArchiveOptions Zip32End(bool zip64End = false) {
  ArchiveOptions options;
  options.zip64End = zip64End;
  return options;
}
ArchiveOptions Commented(std::string comment) {
  ArchiveOptions options;
  options.comment = std::move(comment);
  return options;
}

// Works for any case struct with a name field. GoogleTest needs these names to be unique within a
// suite and made of letters, digits and underscores.
template <class Param>
std::string CaseName(const testing::TestParamInfo<Param>& p) {
  return p.param.name;
}

struct Zip {
  std::string bytes;
  // Pairs of start offset and length in bytes, in entry order, covering neither headers nor data
  // descriptors.
  std::vector<std::pair<size_t, size_t>> dataRanges;  // each entry's stored data
};

using ziptest::Crc;
using ziptest::Put16;
using ziptest::Put32;
using ziptest::Put64;
using ziptest::RawDeflate;

// Writes local headers and data straight into the result while collecting the central directory in
// a second string, because the directory follows all the data yet needs each entry's offset. The
// end records come last, as they need the directory's own offset and size.
Zip BuildZip(const std::vector<Entry>& entries, const ArchiveOptions& options = {}) {
  Zip zip;
  std::string central;
  for (const Entry& e : entries) {
    // Data is compressed just for the deflate method. An unsupported method such as 12 gets the
    // raw bytes under its own number.
    const std::string stored = e.method == kDeflate ? RawDeflate(e.data) : e.data;
    const uint64_t size = e.declaredSize.value_or(e.data.size());
    const uint64_t compressed = e.declaredCompressedSize.value_or(stored.size());
    const uint32_t crc = e.crc.value_or(Crc(e.data));
    // Read before the header is appended, so it points at the header's signature. A stored "a.txt"
    // holding one byte takes 30 + 5 + 1 = 36 bytes, so an entry after it starts at offset 36.
    const uint64_t offset = e.declaredOffset.value_or(zip.bytes.size());
    const bool descriptor = (e.flags & kFlagDataDescriptor) != 0;

    std::string& local = zip.bytes;
    Put32(local, 0x04034b50);
    Put16(local, e.zip64 ? 45 : 20);
    Put16(local, e.flags);
    Put16(local, e.method);
    Put16(local, 0);
    Put16(local, 0x21);
    Put32(local, descriptor ? 0 : crc);
    // The descriptor case wins over ZIP64. Otherwise a saturated field tells the reader to take
    // the value from the ZIP64 extra block.
    Put32(local, descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : compressed);
    Put32(local, descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : size);
    Put16(local, e.name.size());
    Put16(local, e.zip64 ? 20 : 0);
    local += e.name;
    // The local block holds the two sizes, uncompressed first: 4 bytes of id and length plus 16 of
    // payload give the 20 written above as the extra length. The central block adds the offset,
    // hence its 24 bytes of payload.
    if (e.zip64) {
      Put16(local, 0x0001);
      Put16(local, 16);
      Put64(local, size);
      Put64(local, compressed);
    }
    // Must come after the header and before the data is appended, or the range would not start on
    // the first stored byte.
    zip.dataRanges.emplace_back(local.size(), stored.size());
    local += stored;
    if (descriptor) {
      Put32(local, 0x08074b50);
      Put32(local, crc);
      Put32(local, compressed);
      Put32(local, size);
    }

    // Starting with the other blocks puts the ZIP64 one at a nonzero position, so a reader has to
    // walk the blocks by id and length to find it.
    std::string extra = e.extraBefore;
    if (e.zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 24);
      Put64(extra, size);
      Put64(extra, compressed);
      Put64(extra, offset);
    } else if (e.zip64OffsetOnly) {
      // A ZIP64 block carries just the values whose 32-bit fields are saturated. Here the offset
      // stands alone in 8 bytes, and a reader that always expected the sizes first would misread
      // it.
      Put16(extra, 0x0001);
      Put16(extra, 8);
      Put64(extra, offset);
    }
    Put32(central, 0x02014b50);
    Put16(central, 0x031E);
    Put16(central, e.zip64 ? 45 : 20);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, e.zip64 ? 0xFFFFFFFF : compressed);
    Put32(central, e.zip64 ? 0xFFFFFFFF : size);
    Put16(central, e.name.size());
    Put16(central, extra.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, e.zip64 || e.zip64OffsetOnly ? 0xFFFFFFFF : offset);
    central += e.name;
    central += extra;
  }
  // The directory begins where the local part ends, so this has to be read before central is
  // appended.
  const uint64_t centralOffset = zip.bytes.size();
  const uint64_t count = options.declaredCount.value_or(entries.size());
  zip.bytes += central;
  if (options.zip64End) {
    // The locator below points back to this position, which is why it is saved before the ZIP64
    // end record is written.
    const uint64_t end64Offset = zip.bytes.size();
    Put32(zip.bytes, 0x06064b50);
    // The record's length counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
    Put64(zip.bytes, 44);
    Put16(zip.bytes, 45);
    Put16(zip.bytes, 45);
    Put32(zip.bytes, 0);
    Put32(zip.bytes, 0);
    Put64(zip.bytes, count);
    Put64(zip.bytes, count);
    Put64(zip.bytes, central.size());
    Put64(zip.bytes, centralOffset);
    Put32(zip.bytes, 0x07064b50);
    Put32(zip.bytes, 0);
    Put64(zip.bytes, end64Offset);
    Put32(zip.bytes, 1);
  }
  Put32(zip.bytes, 0x06054b50);
  Put16(zip.bytes, 0);
  Put16(zip.bytes, 0);
  // Saturated counts, size and offset send the reader to the ZIP64 end record for the real values.
  Put16(zip.bytes, options.zip64End ? 0xFFFF : count);
  Put16(zip.bytes, options.zip64End ? 0xFFFF : count);
  Put32(zip.bytes, options.zip64End ? 0xFFFFFFFF : central.size());
  Put32(zip.bytes, options.zip64End ? 0xFFFFFFFF : centralOffset);
  Put16(zip.bytes, options.comment.size());
  zip.bytes += options.comment;
  return zip;
}

// The parameter is gone when this returns, so the tests rely on this overload of CreateForData
// keeping its own copy of the bytes.
CefRefPtr<CefStreamReader> StreamOver(std::string bytes) {
  return CefStreamReader::CreateForData(bytes.data(), bytes.size());
}

struct Opened {
  CefRefPtr<CefZipArchive> archive;
  size_t loaded = 0;
};

Opened Open(const std::string& bytes, bool overwrite = false) {
  Opened opened{CefZipArchive::Create()};
  opened.loaded = opened.archive->Load(StreamOver(bytes), CefString(), overwrite);
  return opened;
}

std::string ReadAll(CefRefPtr<CefStreamReader> reader) {
  std::string text;
  // A small odd size forces many reads and usually a short last one: 300 bytes come as 42 reads of
  // 7 and one of 6. The read that returns 0 ends the loop, and end of stream must be reported by
  // then.
  char buffer[7];
  while (size_t got = reader->Read(buffer, 1, sizeof buffer)) text.append(buffer, got);
  EXPECT_EQ(reader->Eof(), 1);
  return text;
}

// The entry's bytes, checked to be the same through GetData and a reader.
std::optional<std::string> Content(CefZipArchive& archive, const CefString& name) {
  // A name that is not served gives nullopt, which differs from an empty string, so comparing the
  // result with expected text fails for a missing entry.
  CefRefPtr<CefZipArchive::File> file = archive.GetFile(name);
  if (!file) return std::nullopt;
  std::string data(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize());
  EXPECT_EQ(ReadAll(file->GetStreamReader()), data);
  return data;
}

std::string Text(size_t size, int seed) {
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(seed * 7919 + text.size()) + "\n";
  text.resize(size);
  return text;
}

TEST(RuntimeZipArchiveTest, ServesEntriesByFoldedName) {
  const std::string page = "<html>Thornvale</html>";
  const std::string script = Text(5000, 1);
  const std::string style = Text(300, 2);
  const Zip zip = BuildZip({{"Index.HTML", page, kStored},
                            {"img/", "", kStored},
                            {"js/Game.js", script},
                            {"css/Main.css", style, kDeflate, kFlagDataDescriptor},
                            {"empty.txt", "", kStored}});
  Opened opened = Open(zip.bytes);
  // Five entries are written, but the folder and the empty file are left out of the count.
  EXPECT_EQ(opened.loaded, 3u);
  EXPECT_EQ(Content(*opened.archive, "index.html"), page);
  EXPECT_EQ(Content(*opened.archive, "INDEX.html"), page);
  EXPECT_EQ(Content(*opened.archive, "js/game.js"), script);
  EXPECT_EQ(Content(*opened.archive, "CSS/MAIN.CSS"), style);
  EXPECT_FALSE(opened.archive->HasFile("img/"));
  EXPECT_FALSE(opened.archive->HasFile("empty.txt"));
  EXPECT_FALSE(opened.archive->HasFile("js"));

  // The stale key checks that GetFiles replaces the map's contents. If it stayed, its null file
  // would fail the assertion in the loop.
  CefZipArchive::FileMap files{{"stale", nullptr}};
  EXPECT_EQ(opened.archive->GetFiles(files), 3u);
  std::vector<std::string> names;
  for (const auto& [name, file] : files) {
    ASSERT_TRUE(file);
    names.push_back(name.ToString());
  }
  // Keys come back in folded form and in sorted order, not as spelled in the archive or in archive
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"css/main.css", "index.html", "js/game.js"}));
  EXPECT_EQ(opened.archive->GetFileCount(), 3u);
}

TEST(RuntimeZipArchiveTest, FoldsOnlyAsciiLetters) {
  // The bytes C3 84 and C3 A4 are the capital and small forms of one umlaut in UTF-8, and they
  // must stay different names. The literals are split because a hex escape would otherwise swallow
  // the following "B" or "b" as another digit.
  const Zip zip =
      BuildZip({{"\xC3\x84"
                 "Bc.txt",
                 "umlaut", kStored}});
  Opened opened = Open(zip.bytes);
  EXPECT_TRUE(
      opened.archive->HasFile("\xC3\x84"
                              "bC.TXT"));
  EXPECT_FALSE(
      opened.archive->HasFile("\xC3\xA4"
                              "bc.txt"));
}

// One entry under test followed by a sound neighbour, which must always be
// served: leaving an entry out must not end the walk through the directory.
struct EntryCase {
  const char* name;
  Entry entry;
  ArchiveOptions options;
  bool served;
  size_t loaded;  // Load's answer: header-sound entries count even if their data is not
};

class RuntimeZipEntryCases : public testing::TestWithParam<EntryCase> {};

TEST_P(RuntimeZipEntryCases, ServesOnlySoundSupportedEntries) {
  const EntryCase& param = GetParam();
  const std::string neighbour = Text(700, 9);
  // The entry under test comes first, so a directory walk that gave up on it would lose other.txt
  // as well.
  const Zip zip = BuildZip({param.entry, {"other.txt", neighbour}}, param.options);
  Opened opened = Open(zip.bytes);
  EXPECT_EQ(opened.loaded, param.loaded);
  if (param.served) {
    EXPECT_EQ(Content(*opened.archive, "entry.bin"), param.entry.data);
  } else {
    EXPECT_FALSE(opened.archive->GetFile("entry.bin"));
    EXPECT_FALSE(opened.archive->HasFile("entry.bin"));
  }
  EXPECT_EQ(Content(*opened.archive, "other.txt"), neighbour);
  // Counts what can really be served, unlike Load's answer: for "BadCrc" Load says 2 but this says
  // 1.
  EXPECT_EQ(opened.archive->GetFileCount(), param.served ? 2u : 1u);
}

// The name is fixed because the test looks up "entry.bin".
Entry Make(uint16_t method, std::string data = Text(2000, 3)) {
  Entry e;
  e.name = "entry.bin";
  e.data = std::move(data);
  e.method = method;
  return e;
}
// Takes the entry by value and hands back the changed copy, so a table row can adjust one field in
// place and compute it from the entry's own data.
template <class F>
Entry With(Entry e, F change) {
  change(e);
  return e;
}
// Builds a block of 9 bytes, 4 of id and length and 5 of payload. The explicit length in append
// matters because the payload contains zero bytes.
std::string TimestampExtra() {
  std::string extra;
  Put16(extra, 0x5455);
  Put16(extra, 5);
  extra.append("\x01\x00\x00\x00\x00", 5);
  return extra;
}

// Faults that show in the headers, such as encryption or an offset of 3 that hits no header
// signature, give a load count of 1. Faults found by reading the data, such as a bad CRC or a
// wrong inflated length, give 2 though the entry is still not served. In "CommentAfterEndRecord"
// the comment starts with the end record's own signature, so a search from the back meets the
// false one first.
INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeZipEntryCases,
    testing::Values(
        EntryCase{"Stored", Make(kStored), {}, true, 2},
        EntryCase{"Deflated", Make(kDeflate), {}, true, 2},
        EntryCase{"StoredWithDataDescriptor",
                  With(Make(kStored), [](Entry& e) { e.flags = kFlagDataDescriptor; }),
                  {},
                  true,
                  2},
        EntryCase{"DeflatedWithDataDescriptor",
                  With(Make(kDeflate), [](Entry& e) { e.flags = kFlagDataDescriptor; }),
                  {},
                  true,
                  2},
        EntryCase{
            "Zip64ExtraField", With(Make(kDeflate), [](Entry& e) { e.zip64 = true; }), {}, true, 2},
        EntryCase{"Zip64ExtraAfterAnotherBlock",
                  With(Make(kStored),
                       [](Entry& e) {
                         e.zip64 = true;
                         e.extraBefore = TimestampExtra();
                       }),
                  {},
                  true,
                  2},
        EntryCase{"Zip64ExtraWithOffsetOnly",
                  With(Make(kDeflate), [](Entry& e) { e.zip64OffsetOnly = true; }),
                  {},
                  true,
                  2},
        EntryCase{"Zip64EndRecords", With(Make(kDeflate), [](Entry& e) { e.zip64 = true; }),
                  Zip64End(), true, 2},
        EntryCase{"CommentAfterEndRecord", Make(kDeflate),
                  Commented(std::string("PK\x05\x06 looks like an end record", 30)), true, 2},
        EntryCase{"Encrypted",
                  With(Make(kStored), [](Entry& e) { e.flags = kFlagEncrypted; }),
                  {},
                  false,
                  1},
        EntryCase{"UnknownMethod", Make(12), {}, false, 1},
        EntryCase{"SizeZero", Make(kStored, ""), {}, false, 1},
        EntryCase{"Folder",
                  With(Make(kStored, ""), [](Entry& e) { e.name = "entry.bin/"; }),
                  {},
                  false,
                  1},
        EntryCase{"BadCrc",
                  With(Make(kDeflate), [](Entry& e) { e.crc = Crc(e.data) ^ 1; }),
                  {},
                  false,
                  2},
        EntryCase{"StoredBadCrc",
                  With(Make(kStored), [](Entry& e) { e.crc = Crc(e.data) ^ 4; }),
                  {},
                  false,
                  2},
        EntryCase{"DeflateEndsShortOfDeclaredSize",
                  With(Make(kDeflate), [](Entry& e) { e.declaredSize = e.data.size() + 1; }),
                  {},
                  false,
                  2},
        EntryCase{"DeflateRunsPastDeclaredSize",
                  With(Make(kDeflate), [](Entry& e) { e.declaredSize = e.data.size() - 1; }),
                  {},
                  false,
                  2},
        EntryCase{"DeflateRunsPastDeclaredSizeWithMatchingCrc",
                  With(Make(kDeflate),
                       [](Entry& e) {
                         // Claims 1999 of the 2000 bytes and gives the CRC of just those, so the
                         // checksum cannot expose the lie. The entry has to be refused because its
                         // stream goes on past the claimed size.
                         e.declaredSize = e.data.size() - 1;
                         e.crc = Crc(e.data.substr(0, e.data.size() - 1));
                       }),
                  {},
                  false,
                  2},
        EntryCase{"StoredSizesDisagree",
                  With(Make(kStored), [](Entry& e) { e.declaredSize = e.data.size() - 1; }),
                  {},
                  false,
                  1},
        EntryCase{"LocalHeaderOutsideArchive",
                  With(Make(kStored), [](Entry& e) { e.declaredOffset = 0x7FFFFFF0; }),
                  {},
                  false,
                  1},
        EntryCase{"LocalHeaderMisplaced",
                  With(Make(kStored), [](Entry& e) { e.declaredOffset = 3; }),
                  {},
                  false,
                  1}),
    CaseName<EntryCase>);

// Loads of entries that share the folded name "a.txt". Whatever order the
// archive is asked in, the answer is the one of inflating every entry in Load.
struct NamedEntry {
  const char* name;
  const char* data;
  // False makes the test write a wrong CRC, so the headers pass but the data does not.
  bool sound;
};
struct LoadStep {
  bool overwrite;
  std::vector<NamedEntry> entries;
  // Load's answer comes before any data is checked. Without overwrite, a later entry of the same
  // name is not counted, even if it ends up being served because the first one is corrupt.
  size_t loaded;
};
struct DuplicateCase {
  const char* name;
  std::vector<LoadStep> loads;
  // The content expected after all the loads, or nullopt if no entry under the name is sound.
  std::optional<std::string> kept;
};

// Names the first call made after loading, since that call is the one that meets the unchecked
// candidates.
enum class Access { GetFile, HasFile, GetFileCount, GetFiles };

class RuntimeZipDuplicateCases : public testing::TestWithParam<std::tuple<DuplicateCase, Access>> {
};

TEST_P(RuntimeZipDuplicateCases, KeepsWhatEagerReadingWouldKeep) {
  const auto& [param, access] = GetParam();
  // One archive takes all the steps, so candidates from earlier loads stay in play for later ones.
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  for (const LoadStep& load : param.loads) {
    std::vector<Entry> entries;
    for (const NamedEntry& e : load.entries) {
      entries.push_back(Entry{e.name, e.data});
      if (!e.sound) entries.back().crc = Crc(e.data) + 1;
    }
    EXPECT_EQ(archive->Load(StreamOver(BuildZip(entries).bytes), "", load.overwrite), load.loaded);
  }
  // All the names fold to "a.txt", so at most one file can remain.
  const size_t expectedCount = param.kept ? 1 : 0;
  switch (access) {
    case Access::GetFile:
      // Nothing to do here, because Content below starts with GetFile and is then the first
      // access.
      break;
    case Access::HasFile:
      EXPECT_EQ(archive->HasFile("A.TXT"), param.kept.has_value());
      break;
    case Access::GetFileCount:
      EXPECT_EQ(archive->GetFileCount(), expectedCount);
      break;
    case Access::GetFiles: {
      CefZipArchive::FileMap files;
      EXPECT_EQ(archive->GetFiles(files), expectedCount);
      EXPECT_EQ(files.count("a.txt"), expectedCount);
      break;
    }
  }
  // Asked again after the chosen access, to show that the first call settled the name without
  // changing the answer.
  EXPECT_EQ(Content(*archive, "a.txt"), param.kept);
  EXPECT_EQ(archive->GetFileCount(), expectedCount);
}

// An overwriting entry goes ahead of the earlier ones and any other goes behind them; the first
// sound one in that order is kept. In "OverwriteWithCorruptKeepsEarlier" the order is "3", "two",
// "one": "3" fails its CRC, so "two" is served. In "NonOverwritingLoadAfterOverwrite" it is "two",
// "one", "three", and the first two are corrupt, which leaves "three".
std::vector<DuplicateCase> DuplicateCases() {
  return {
      DuplicateCase{
          "FirstKept", {{false, {{"A.txt", "one", true}, {"a.TXT", "two", true}}, 1}}, "one"},
      DuplicateCase{"OverwriteKeepsLast",
                    {{true, {{"A.txt", "one", true}, {"a.TXT", "two", true}}, 2}},
                    "two"},
      DuplicateCase{"CorruptFirstGivesWayToSecond",
                    {{false, {{"A.txt", "one", false}, {"a.txt", "two", true}}, 1}},
                    "two"},
      DuplicateCase{
          "OverwriteWithCorruptKeepsEarlier",
          {{true, {{"a.txt", "one", true}, {"A.txt", "two", true}, {"a.txt", "3", false}}, 3}},
          "two"},
      DuplicateCase{"AllCorrupt",
                    {{false, {{"A.txt", "one", false}, {"a.txt", "two", false}}, 1}},
                    std::nullopt},
      DuplicateCase{"LaterLoadDoesNotReplace",
                    {{false, {{"a.txt", "one", true}}, 1}, {false, {{"A.txt", "two", true}}, 0}},
                    "one"},
      DuplicateCase{"LaterLoadFillsCorruptName",
                    {{false, {{"a.txt", "one", false}}, 1}, {false, {{"A.txt", "two", true}}, 0}},
                    "two"},
      DuplicateCase{"OverwritingLoadReplaces",
                    {{false, {{"a.txt", "one", true}}, 1}, {true, {{"A.txt", "two", true}}, 1}},
                    "two"},
      DuplicateCase{"OverwritingLoadOfCorruptKeepsEarlier",
                    {{false, {{"a.txt", "one", true}}, 1}, {true, {{"A.txt", "two", false}}, 1}},
                    "one"},
      DuplicateCase{"NonOverwritingLoadAfterOverwrite",
                    {{false, {{"a.txt", "one", false}}, 1},
                     {true, {{"a.txt", "two", false}}, 1},
                     {false, {{"a.txt", "three", true}}, 0}},
                    "three"}};
}

std::string DuplicateCaseName(const testing::TestParamInfo<std::tuple<DuplicateCase, Access>>& p) {
  // The order has to match the Access enumerators, whose values index this array.
  static const char* const kAccessNames[] = {"GetFile", "HasFile", "GetFileCount", "GetFiles"};
  return std::string(std::get<0>(p.param).name) + "_" +
         kAccessNames[static_cast<int>(std::get<1>(p.param))];
}

// Ten cases times four ways of access make 40 tests, so the case name needs the access name added
// to stay unique.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeZipDuplicateCases,
                         testing::Combine(testing::ValuesIn(DuplicateCases()),
                                          testing::Values(Access::GetFile, Access::HasFile,
                                                          Access::GetFileCount, Access::GetFiles)),
                         DuplicateCaseName);

TEST(RuntimeZipArchiveTest, RemoveAndClear) {
  Entry corrupt{"bad.txt", "bad"};
  // The wrong CRC leaves an entry that can be listed but not served, and RemoveFile must answer
  // false for it just as for a name that never existed.
  corrupt.crc = 0;
  const Zip zip = BuildZip({{"a.txt", "a"}, {"b.txt", "b"}, corrupt});
  Opened opened = Open(zip.bytes);
  EXPECT_TRUE(opened.archive->RemoveFile("A.txt"));
  EXPECT_FALSE(opened.archive->HasFile("a.txt"));
  // The name is already gone, so a second removal reports false.
  EXPECT_FALSE(opened.archive->RemoveFile("a.txt"));
  EXPECT_FALSE(opened.archive->RemoveFile("bad.txt"));
  EXPECT_FALSE(opened.archive->RemoveFile("missing.txt"));
  EXPECT_EQ(opened.archive->GetFileCount(), 1u);
  opened.archive->Clear();
  EXPECT_EQ(opened.archive->GetFileCount(), 0u);
  EXPECT_FALSE(opened.archive->HasFile("b.txt"));
}

TEST(RuntimeZipArchiveTest, ReadersOutliveTheArchiveAndFile) {
  const std::string stored = Text(3000, 4);
  const std::string deflated = Text(9000, 5);
  CefRefPtr<CefStreamReader> storedReader;
  CefRefPtr<CefStreamReader> deflatedReader;
  CefRefPtr<CefStreamReader> secondReader;
  {
    // The scope drops the archive and the file object, leaving the readers as the last holders of
    // the data.
    Opened opened = Open(BuildZip({{"s.txt", stored, kStored}, {"d.txt", deflated}}).bytes);
    storedReader = opened.archive->GetFile("s.txt")->GetStreamReader();
    CefRefPtr<CefZipArchive::File> file = opened.archive->GetFile("d.txt");
    deflatedReader = file->GetStreamReader();
    secondReader = file->GetStreamReader();
  }
  EXPECT_EQ(ReadAll(storedReader), stored);
  char head[10];
  // Moves one reader ten bytes ahead first. If the two shared a position, the other would now
  // start at byte 10 and its text would not match.
  ASSERT_EQ(secondReader->Read(head, 1, sizeof head), sizeof head);
  EXPECT_EQ(ReadAll(deflatedReader), deflated) << "readers of one file share no position";
  EXPECT_EQ(std::string(head, sizeof head), deflated.substr(0, sizeof head));
}

// A request's archive is one buffer handed to the stream; the entry it serves
// must not point into that buffer, or the whole archive would stay in memory
// for as long as the reply is read.
TEST(RuntimeZipArchiveTest, EntriesOwnTheirBytesApartFromTheLoadedBuffer) {
  const std::string stored = Text(3000, 7);
  const std::string deflated = Text(9000, 8);
  const std::string zip = BuildZip({{"s.txt", stored, kStored}, {"d.txt", deflated}}).bytes;
  std::vector<unsigned char> buffer(zip.begin(), zip.end());
  // Moving a vector hands over its heap block, so these pointers, taken before the move, still
  // mark the archive's bytes. They are compared but never read through.
  const unsigned char* begin = buffer.data();
  const unsigned char* end = begin + buffer.size();
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  ASSERT_EQ(archive->Load(CefStreamReader::CreateForData(std::move(buffer)), CefString(), false),
            2u);
  for (const char* name : {"s.txt", "d.txt"}) {
    SCOPED_TRACE(name);
    CefRefPtr<CefZipArchive::File> file = archive->GetFile(name);
    ASSERT_TRUE(file);
    const unsigned char* data = file->GetData();
    EXPECT_FALSE(data >= begin && data < end) << "the entry aliases the archive's buffer";
  }
  CefRefPtr<CefStreamReader> reader = archive->GetFile("s.txt")->GetStreamReader();
  archive = nullptr;
  EXPECT_EQ(ReadAll(reader), stored);
}

// An archive in the executable's image is read in place: loading it and
// serving one small entry allocates about that entry, whatever the archive's
// size, and the entries still own their bytes.
TEST(RuntimeZipArchiveTest, StaticBytesAreReadInPlace) {
  const std::string small = Text(3000, 9);
  const std::string large = Text(size_t{4} << 20, 10);
  // Static storage keeps the bytes in existence after the archives here are gone, as befits data
  // that is read in place.
  static std::string image;
  image = BuildZip({{"large.bin", large, kStored}, {"small.txt", small}}).bytes;
  // 256 KiB lies well above the 3000-byte entry and far below the 4 MiB archive, so a copy of the
  // whole archive cannot pass unnoticed.
  constexpr size_t kBound = size_t{256} << 10;
  // Building the image has already allocated more than 4 MiB, so the maximum must be cleared after
  // that and before the load.
  largestAllocation = 0;
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  ASSERT_EQ(archive->Load(CefStreamReader::CreateForStaticData(image.data(), image.size()),
                          CefString(), false),
            2u);
  CefRefPtr<CefZipArchive::File> file = archive->GetFile("small.txt");
  ASSERT_TRUE(file);
  EXPECT_LT(largestAllocation.load(), kBound) << "the archive was copied";
  CefRefPtr<CefStreamReader> reader = file->GetStreamReader();
  archive = nullptr;
  file = nullptr;
  EXPECT_EQ(ReadAll(reader), small);

  // The large entry is read from a second archive after the allocation check, because its own 4
  // MiB of content would break the bound.
  CefRefPtr<CefZipArchive> again = CefZipArchive::Create();
  ASSERT_EQ(again->Load(CefStreamReader::CreateForStaticData(image.data(), image.size()),
                        CefString(), false),
            2u);
  EXPECT_EQ(Content(*again, "large.bin"), large);
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(image.data());
  const unsigned char* data = again->GetFile("large.bin")->GetData();
  EXPECT_FALSE(data >= begin && data < begin + image.size()) << "the entry aliases the image";
}

// A reader that is not one of the layer's own, handing out a few bytes a time.
class TrickleReader final : public CefStreamReader {
 public:
  explicit TrickleReader(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Read(void* ptr, size_t size, size_t n) override {
    // Gives at most five bytes a call, in whole items. With size 1 and 12 bytes left, large
    // requests return 5, 5, 2 and then 0. An item larger than five bytes yields none, and size
    // must not be zero because it is a divisor.
    const size_t items = std::min({n, size_t{5} / size, (bytes_.size() - pos_) / size});
    bytes_.copy(static_cast<char*>(ptr), items * size, pos_);
    pos_ += items * size;
    return items;
  }
  // Seeking fails, so a loader cannot measure the stream that way and has to read until nothing
  // more comes.
  int Seek(int64_t, int) override { return -1; }
  int64_t Tell() override { return static_cast<int64_t>(pos_); }
  int Eof() override { return pos_ >= bytes_.size(); }
  bool MayBlock() override { return true; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  QUOREL_IMPLEMENT_REFCOUNTING(TrickleReader);
};

TEST(RuntimeZipArchiveTest, LoadsTheRestOfAnyStream) {
  const std::string text = Text(4000, 6);
  const Zip zip = BuildZip({{"t.txt", text}});

  CefRefPtr<CefZipArchive> trickled = CefZipArchive::Create();
  EXPECT_EQ(trickled->Load(new TrickleReader(zip.bytes), "", false), 1u);
  EXPECT_EQ(Content(*trickled, "t.txt"), text);

  const std::string junk = "not part of the archive";
  CefRefPtr<CefStreamReader> stream = StreamOver(junk + zip.bytes);
  // Loading starts at the stream's current position. The archive's offsets count from there, 23
  // bytes into this buffer, and not from the start of the stream.
  ASSERT_EQ(stream->Seek(static_cast<int64_t>(junk.size()), SEEK_SET), 0);
  CefRefPtr<CefZipArchive> skipped = CefZipArchive::Create();
  EXPECT_EQ(skipped->Load(stream, "", false), 1u);
  EXPECT_EQ(stream->Eof(), 1) << "Load consumes the stream";
  EXPECT_EQ(Content(*skipped, "t.txt"), text);

  CefRefPtr<CefZipArchive> none = CefZipArchive::Create();
  // A null stream, an empty one and a bare end-record signature without its fields each load
  // nothing.
  EXPECT_EQ(none->Load(nullptr, "", false), 0u);
  EXPECT_EQ(none->Load(CefStreamReader::CreateForData(nullptr, 0), "", false), 0u);
  EXPECT_EQ(none->Load(StreamOver("PK\x05\x06"), "", false), 0u);
  EXPECT_EQ(none->GetFileCount(), 0u);
}

// Mixes a stored entry, a deflated one with a data descriptor and a plain deflated one. The flag
// turns just the last into a ZIP64 entry.
std::vector<Entry> RobustnessEntries(bool zip64) {
  std::vector<Entry> entries = {{"a.txt", "stored bytes", kStored},
                                {"b/c.txt", Text(400, 7), kDeflate, kFlagDataDescriptor},
                                {"d.bin", Text(90, 8), kDeflate}};
  entries.back().zip64 = zip64;
  return entries;
}

class RuntimeZipDamage : public testing::TestWithParam<bool> {};

std::string FormatName(const testing::TestParamInfo<bool>& p) {
  return p.param ? "Zip64" : "Zip32";
}

// The end record is the last thing in the archive, so even a cut of one byte leaves it incomplete.
// The full archive is opened at the end to show that the empty answers came from the cuts.
TEST_P(RuntimeZipDamage, EveryPrefixLoadsNothing) {
  const Zip zip = BuildZip(RobustnessEntries(GetParam()), Zip32End(GetParam()));
  for (size_t length = 0; length < zip.bytes.size(); ++length) {
    SCOPED_TRACE("prefix " + std::to_string(length));
    Opened opened = Open(zip.bytes.substr(0, length));
    EXPECT_EQ(opened.loaded, 0u);
    EXPECT_EQ(opened.archive->GetFileCount(), 0u);
  }
  EXPECT_EQ(Open(zip.bytes).archive->GetFileCount(), 3u);
}

TEST_P(RuntimeZipDamage, EveryBitFlipServesOnlyIntactData) {
  const std::vector<Entry> entries = RobustnessEntries(GetParam());
  const Zip zip = BuildZip(entries, Zip32End(GetParam()));
  std::set<std::string> originals;
  // Looked up by content and not by name, since a flip inside a name can rightly serve an entry's
  // intact bytes under another name.
  for (const Entry& e : entries) originals.insert(e.data);
  size_t servedSomething = 0;
  for (size_t pos = 0; pos < zip.bytes.size(); ++pos) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(pos) + " bit " + std::to_string(bit));
      std::string damaged = zip.bytes;
      damaged[pos] = static_cast<char>(damaged[pos] ^ (1 << bit));
      Opened opened = Open(damaged);
      CefZipArchive::FileMap files;
      const size_t count = opened.archive->GetFiles(files);
      // Some loaded entries may fail their data check later, but none can be added after Load.
      EXPECT_LE(count, opened.loaded);
      servedSomething += count;
      for (const auto& [name, file] : files) {
        const std::string data(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize());
        EXPECT_EQ(originals.count(data), 1u) << name.ToString();
        EXPECT_EQ(ReadAll(file->GetStreamReader()), data);
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        const auto [start, length] = zip.dataRanges[i];
        // The range is half open. Flips in headers or in other entries say nothing about this
        // entry's data, so they are skipped.
        if (pos < start || pos >= start + length) continue;
        // A deflate stream's last byte has padding bits that change nothing,
        // so a deflated entry may survive a flip, but only with its own bytes.
        if (entries[i].method == kStored) {
          // CRC-32 detects any single flipped bit, so a stored entry with one in its data can
          // never be served.
          EXPECT_FALSE(opened.archive->HasFile(entries[i].name)) << "damaged data served";
        } else if (auto data = Content(*opened.archive, entries[i].name)) {
          EXPECT_EQ(*data, entries[i].data) << "damaged data served";
        }
      }
    }
  }
  // Guards against an empty success: the checks above would also hold if no damaged archive served
  // anything.
  EXPECT_GT(servedSomething, 0u) << "flips outside the entries' data leave them served";
}

INSTANTIATE_TEST_SUITE_P(Formats, RuntimeZipDamage, testing::Values(false, true), FormatName);

struct ClaimCase {
  const char* name;
  Entry entry;
  ArchiveOptions options;
};

class RuntimeZipClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(RuntimeZipClaims, RefusesWithoutAllocatingTheClaim) {
  const Zip zip = BuildZip({GetParam().entry, {"ok.txt", "fine"}}, GetParam().options);
  // 1 MiB leaves ample room for these small archives, while a buffer for a claim of gigabytes
  // would far exceed it.
  constexpr size_t kBound = size_t{1} << 20;
  // Cleared after BuildZip, so the maximum covers loading, looking up and reading but not
  // building.
  largestAllocation = 0;
  Opened opened = Open(zip.bytes);
  EXPECT_FALSE(opened.archive->HasFile("entry.bin"));
  EXPECT_EQ(opened.archive->GetFileCount(), 1u);
  EXPECT_EQ(Content(*opened.archive, "ok.txt"), "fine");
  EXPECT_LT(largestAllocation.load(), kBound);
}

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// In "HugeEntryCount" the entry itself is refused for its method, and the false count of 2 to the
// power 60 must neither reserve memory nor stop ok.txt from being found.
INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeZipClaims,
    testing::Values(ClaimCase{"Deflate4GiBInZip64",
                              With(Make(kDeflate),
                                   [](Entry& e) {
                                     e.zip64 = true;
                                     // 4 GiB is one more than a 32-bit field can hold, so the
                                     // claim needs the ZIP64 block.
                                     e.declaredSize = k4GiB;
                                   }),
                              Zip64End()},
                    ClaimCase{"DeflateNear4GiB",
                              With(Make(kDeflate), [](Entry& e) { e.declaredSize = 0xFFFFFFF0; }),
                              {}},
                    ClaimCase{"DeflateJustBeyondRatio",
                              With(Make(kDeflate),
                                   [](Entry& e) {
                                     // Deflate cannot expand its input more than about 1032 times,
                                     // so the stream can never produce this size. For 500
                                     // compressed bytes the claim would be 500 * 1032 + 1025 =
                                     // 517025.
                                     e.declaredSize = RawDeflate(e.data).size() * 1032 + 1025;
                                   }),
                              {}},
                    ClaimCase{"Stored4GiB",
                              With(Make(kStored),
                                   [](Entry& e) {
                                     e.zip64 = true;
                                     e.declaredSize = k4GiB;
                                     // Both sizes make the same claim, so the entry cannot be
                                     // refused for a mismatch between them; the data simply is not
                                     // there.
                                     e.declaredCompressedSize = k4GiB;
                                   }),
                              {}},
                    ClaimCase{"CompressedPastTheEnd",
                              With(Make(kDeflate),
                                   [](Entry& e) {
                                     // Fits a 32-bit field without ZIP64 but reaches far past the
                                     // end of the archive.
                                     e.declaredSize = 0x7FFFFFFF;
                                     e.declaredCompressedSize = 0x7FFFFFFF;
                                   }),
                              {}},
                    ClaimCase{"HugeEntryCount", Make(12), Zip64End(uint64_t{1} << 60)}),
    CaseName<ClaimCase>);

TEST(RuntimeZipArchiveTest, HighlyCompressedEntryAllocatesOnlyItsSize) {
  const std::string zeros(size_t{1} << 20, '\0');
  const Zip zip = BuildZip({{"zeros.bin", zeros}});
  // Confirms a ratio of over 500 to 1, so the test also shows that honest data this dense is not
  // refused as a false claim.
  ASSERT_LT(zip.bytes.size(), 2000u);
  largestAllocation = 0;
  Opened opened = Open(zip.bytes);
  CefRefPtr<CefZipArchive::File> file = opened.archive->GetFile("zeros.bin");
  // The bound is exact: a buffer that grew by doubling past the entry's size would fail. It is
  // checked before the comparison below builds another string of the same length.
  EXPECT_LE(largestAllocation.load(), zeros.size());
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize()),
            zeros);
}

}  // namespace
