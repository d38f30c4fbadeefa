/*
 * Checks the in-memory stream reader: how reads in whole items and seeks move its position and end
 * flag, and who owns the bytes it reads. A table of step lists is replayed by one parameterized
 * test, each case on a new reader over the same ten digits, so a step starts at the position the
 * step before it left. The remaining tests build readers from copied, moved and static bytes and
 * check what each does once the source is changed or gone, and with empty or null input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Stream.h"

namespace {

// The text is a by-value parameter that dies when this function returns, so the reader handed back
// is usable only because CreateForData copies the bytes.
CefRefPtr<CefStreamReader> ReaderFor(std::string text) {
  return CefStreamReader::CreateForData(text.data(), text.size());
}

// One step on a reader over "0123456789": either a Seek or a Read, then the
// position and end flag the reader must report.
struct Step {
  // The tables fill these fields by position, so their order matters: {kRead, 1, 4, 4, "0123", 4,
  // 0} reads four items of one byte, expects 4 items and "0123", then position 4 and no end.
  enum Kind { kSeek, kRead } kind;
  int64_t offset = 0;     // kSeek: the offset; kRead: the item size
  int whence = SEEK_SET;  // kSeek: whence; kRead: the item count
  int64_t result = 0;     // kSeek: Seek's answer; kRead: items read
  std::string bytes;      // kRead: the bytes that must arrive
  int64_t tell = 0;
  int eof = 0;
};

struct StreamCase {
  const char* name;
  std::vector<Step> steps;
};

// Supplies the last part of the generated test name, so case names must be unique and hold only
// letters, digits or underscores.
std::string CaseName(const testing::TestParamInfo<StreamCase>& p) {
  return p.param.name;
}

class StreamReaderSteps : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamReaderSteps, ReportsPositionAndBytes) {
  CefRefPtr<CefStreamReader> reader = ReaderFor("0123456789");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->MayBlock());
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // Names the failing step, since the assertions below are shared by the whole table.
    SCOPED_TRACE("step " + std::to_string(index++));
    if (step.kind == Step::kSeek) {
      EXPECT_EQ(reader->Seek(step.offset, step.whence), step.result);
    } else {
      // The '#' filling marks untouched bytes. The data is ten bytes long, so the mark checked
      // after the expected bytes stays well inside the 64.
      std::vector<char> buffer(64, '#');
      const size_t items = reader->Read(buffer.data(), static_cast<size_t>(step.offset),
                                        static_cast<size_t>(step.whence));
      EXPECT_EQ(static_cast<int64_t>(items), step.result);
      // The length comes from the expected bytes, so a read that should give nothing compares two
      // empty strings and leaves the proof to the mark at index 0.
      EXPECT_EQ(std::string(buffer.data(), step.bytes.size()), step.bytes);
      EXPECT_EQ(buffer[step.bytes.size()], '#') << "wrote past the whole items read";
    }
    EXPECT_EQ(reader->Tell(), step.tell);
    // The end flag follows the position: it is 1 as soon as the position is 10, even after a seek
    // or an exact read, and a seek back clears it.
    EXPECT_EQ(reader->Eof(), step.eof);
  }
}

// A read takes whole items only: three items of 4 from ten bytes give 2 items, stop at 8 and leave
// "89" for a smaller item size. In the overflow case 2^62 times 4 is 2^64, which wraps to 0 in a
// 64-bit size. A refused seek answers -1 and keeps position 4, also for INT64_MAX from there,
// where a plain addition would overflow; the closing read of "4" confirms the place.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamReaderSteps,
    testing::Values(StreamCase{"ReadsInItems",
                               {{Step::kRead, 1, 4, 4, "0123", 4, 0},
                                {Step::kRead, 3, 1, 1, "456", 7, 0},
                                {Step::kRead, 1, 3, 3, "789", 10, 1},
                                {Step::kRead, 1, 5, 0, "", 10, 1}}},
                    StreamCase{"LeavesPartialItemUnread",
                               {{Step::kRead, 4, 3, 2, "01234567", 8, 0},
                                {Step::kRead, 4, 1, 0, "", 8, 0},
                                {Step::kRead, 2, 1, 1, "89", 10, 1}}},
                    StreamCase{
                        "ZeroSizeOrCountReadsNothing",
                        {{Step::kRead, 0, 5, 0, "", 0, 0}, {Step::kRead, 5, 0, 0, "", 0, 0}}},
                    StreamCase{"HugeItemCountReadsWhatIsThere",
                               {{Step::kRead, 2, 0x7FFFFFFF, 5, "0123456789", 10, 1}}},
                    StreamCase{"ItemSizeTimesCountOverflowingReadsNothing",
                               {{Step::kRead, int64_t{1} << 62, 4, 0, "", 0, 0}}},
                    StreamCase{"SeeksFromEachOrigin",
                               {{Step::kSeek, 3, SEEK_SET, 0, "", 3, 0},
                                {Step::kSeek, 2, SEEK_CUR, 0, "", 5, 0},
                                {Step::kRead, 1, 2, 2, "56", 7, 0},
                                {Step::kSeek, -3, SEEK_CUR, 0, "", 4, 0},
                                {Step::kSeek, -1, SEEK_END, 0, "", 9, 0},
                                {Step::kRead, 1, 4, 1, "9", 10, 1},
                                {Step::kSeek, 0, SEEK_END, 0, "", 10, 1},
                                {Step::kSeek, 0, SEEK_SET, 0, "", 0, 0}}},
                    StreamCase{"RefusesTargetsOutsideTheData",
                               {{Step::kSeek, 4, SEEK_SET, 0, "", 4, 0},
                                {Step::kSeek, -1, SEEK_SET, -1, "", 4, 0},
                                {Step::kSeek, 11, SEEK_SET, -1, "", 4, 0},
                                {Step::kSeek, 7, SEEK_CUR, -1, "", 4, 0},
                                {Step::kSeek, -5, SEEK_CUR, -1, "", 4, 0},
                                {Step::kSeek, 1, SEEK_END, -1, "", 4, 0},
                                {Step::kSeek, -11, SEEK_END, -1, "", 4, 0},
                                {Step::kSeek, INT64_MIN, SEEK_END, -1, "", 4, 0},
                                {Step::kSeek, INT64_MAX, SEEK_CUR, -1, "", 4, 0},
                                {Step::kSeek, 0, 42, -1, "", 4, 0},
                                {Step::kRead, 1, 1, 1, "4", 5, 0}}}),
    CaseName);

TEST(RuntimeStreamTest, CopiesTheCallersBytes) {
  std::string text = "original";
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForData(text.data(), text.size());
  ASSERT_TRUE(reader);
  // Overwriting before freeing matters: freed memory could still hold the old text and let a
  // reader that kept the pointer pass.
  std::memset(text.data(), 'x', text.size());
  text.clear();
  text.shrink_to_fit();
  char buffer[8] = {};
  ASSERT_EQ(reader->Read(buffer, 1, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "original");
}

TEST(RuntimeStreamTest, TakesOverAMovedBuffer) {
  CefRefPtr<CefStreamReader> reader;
  {
    std::vector<unsigned char> bytes = {'m', 'o', 'v', 'e', 'd', 0, '!'};
    // The zero in the middle shows that the length comes from the vector and not from a
    // terminator.
    reader = CefStreamReader::CreateForData(std::move(bytes));
  }
  ASSERT_TRUE(reader);
  char buffer[16] = {};
  EXPECT_EQ(reader->Read(buffer, 1, sizeof buffer), 7u);
  // The explicit 7 keeps the literal from ending at its embedded zero.
  EXPECT_EQ(std::string(buffer, 7), std::string("moved\0!", 7));
  EXPECT_EQ(reader->Eof(), 1);

  // An empty vector may have a null data pointer, yet it must still give a reader, one that is at
  // its end from the start.
  CefRefPtr<CefStreamReader> empty = CefStreamReader::CreateForData(std::vector<unsigned char>());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Read(buffer, 1, 1), 0u);
  EXPECT_EQ(empty->Eof(), 1);
}

// Bytes that stay in place for the process's life are read where they lie:
// the reader sees them as they are at each read, and never frees them.
TEST(RuntimeStreamTest, ReadsStaticBytesInPlace) {
  static char image[] = "in place";
  // The size 8 leaves out the array's terminating zero, so the end is reached right after the last
  // letter.
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForStaticData(image, 8);
  ASSERT_TRUE(reader);
  image[0] = 'I';
  char buffer[8] = {};
  ASSERT_EQ(reader->Read(buffer, 1, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "In place") << "the reader read a copy";
  EXPECT_EQ(reader->Eof(), 1);
  // Drops the test's reference first, so the check after it looks at the array once the reader has
  // let go.
  reader = nullptr;
  EXPECT_EQ(std::string(image), "In place");

  CefRefPtr<CefStreamReader> empty = CefStreamReader::CreateForStaticData(nullptr, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Read(buffer, 1, 1), 0u);
  EXPECT_EQ(empty->Eof(), 1);
  EXPECT_FALSE(CefStreamReader::CreateForStaticData(nullptr, 16));
}

TEST(RuntimeStreamTest, NullDataIsEmptyOnlyWithSizeZero) {
  CefRefPtr<CefStreamReader> empty = CefStreamReader::CreateForData(nullptr, 0);
  ASSERT_TRUE(empty);
  char byte = 0;
  EXPECT_EQ(empty->Read(&byte, 1, 1), 0u);
  EXPECT_EQ(empty->Eof(), 1);
  EXPECT_EQ(empty->Tell(), 0);
  // In empty data 0 is the only valid position, so seeking to the end succeeds and 1 is already
  // outside.
  EXPECT_EQ(empty->Seek(0, SEEK_END), 0);
  EXPECT_EQ(empty->Seek(1, SEEK_SET), -1);

  EXPECT_FALSE(CefStreamReader::CreateForData(nullptr, 16));
}

// A null destination consumes nothing: the position stays at 0 although three bytes are there to
// read.
TEST(RuntimeStreamTest, ReadIntoNullBufferReadsNothing) {
  CefRefPtr<CefStreamReader> reader = ReaderFor("abc");
  EXPECT_EQ(reader->Read(nullptr, 1, 3), 0u);
  EXPECT_EQ(reader->Tell(), 0);
}

}  // namespace
