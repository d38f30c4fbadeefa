// The local emulation's minidumps on Windows. The dump is written by a thread of its own
// while the faulting thread waits; it must still be the faulting thread's: its id and its
// exception in the dump's exception stream, the code and build id in its comment.
#ifdef _WIN32
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <dbghelp.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SteamTestSupport.h"
#include "local/CrashReport.h"

namespace quorel::steam {
namespace {

using ::testing::HasSubstr;

struct DumpFacts {
  bool valid = false;
  DWORD threadId = 0;
  DWORD exceptionCode = 0;
  std::string comment;
};

// The facts of a minidump's exception and comment streams, read from its bytes.
DumpFacts ReadDump(const std::string& bytes) {
  DumpFacts facts;
  MINIDUMP_HEADER header{};
  if (bytes.size() < sizeof header) return facts;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(bytes.data(), "MDMP", 4) != 0) return facts;
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry{};
    const std::size_t at = header.StreamDirectoryRva + i * sizeof entry;
    if (at + sizeof entry > bytes.size()) return facts;
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    const std::size_t rva = entry.Location.Rva;
    if (rva + entry.Location.DataSize > bytes.size()) return facts;
    if (entry.StreamType == ExceptionStream &&
        entry.Location.DataSize >= sizeof(MINIDUMP_EXCEPTION_STREAM)) {
      MINIDUMP_EXCEPTION_STREAM stream{};
      std::memcpy(&stream, bytes.data() + rva, sizeof stream);
      facts.threadId = stream.ThreadId;
      facts.exceptionCode = stream.ExceptionRecord.ExceptionCode;
    } else if (entry.StreamType == CommentStreamA) {
      facts.comment.assign(bytes.data() + rva, entry.Location.DataSize);
    }
  }
  facts.valid = true;
  return facts;
}

TEST(SteamCrashDumpsTest, TheDumpIsTheFaultingThreadsWithItsException) {
  testing::TempDir dir;
  CrashReportWriter writer;
  writer.Prepare(dir.path());
  DWORD faultingThread = 0;
  bool written = false;
  std::thread([&] {
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    EXCEPTION_POINTERS pointers{&record, &context};
    faultingThread = GetCurrentThreadId();
    written = writer.Write(0, &pointers, 1);
  }).join();
  ASSERT_TRUE(written);
  const std::vector<std::filesystem::path> dumps = testing::FilesBelow(dir.path() / "dumps");
  ASSERT_EQ(dumps.size(), 1u);
  const DumpFacts facts = ReadDump(testing::ReadFileText(dir.path() / "dumps" / dumps[0]));
  ASSERT_TRUE(facts.valid);
  EXPECT_EQ(facts.threadId, faultingThread);
  EXPECT_EQ(facts.exceptionCode, DWORD(EXCEPTION_STACK_OVERFLOW));
  EXPECT_THAT(facts.comment, HasSubstr("exception code: 0x0\nbuild id: 1\n"));
}

}  // namespace
}  // namespace quorel::steam
#endif  // _WIN32
