#include "ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace quorel::runtime::zip {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kFlagEncrypted = 0x0001;

// Deflate cannot expand data by more than about 1032:1 (a 258-byte match per
// two bits at best); the slack covers block headers of very small streams.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const unsigned char* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

// Whether [offset, offset + length) lies inside [0, size), without overflow.
bool InRange(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

struct Directory {
  uint64_t entryCount = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Fills dir from the ZIP64 end record the locator before the 32-bit end
// record at endOffset points to; false when there is none.
bool ReadEnd64(const unsigned char* data, size_t endOffset, Directory& dir) {
  if (endOffset < kEnd64LocatorSize) return false;
  const unsigned char* locator = data + endOffset - kEnd64LocatorSize;
  if (Le32(locator) != kEnd64LocatorSignature) return false;
  const uint64_t recordOffset = Le64(locator + 8);
  if (!InRange(recordOffset, kEnd64Size, endOffset - kEnd64LocatorSize)) return false;
  const unsigned char* record = data + recordOffset;
  if (Le32(record) != kEnd64Signature) return false;
  dir.entryCount = Le64(record + 32);
  dir.size = Le64(record + 40);
  dir.offset = Le64(record + 48);
  return true;
}

// The first end record, searching back from the end over the longest
// possible comment, whose comment fits and whose directory lies inside the
// archive. A comment that happens to hold the signature is thus skipped.
std::optional<Directory> FindDirectory(const unsigned char* data, size_t size) {
  if (size < kEndSize) return std::nullopt;
  const size_t last = size - kEndSize;
  const size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  for (size_t pos = last + 1; pos-- > first;) {
    const unsigned char* end = data + pos;
    if (Le32(end) != kEndSignature) continue;
    if (Le16(end + 20) > size - pos - kEndSize) continue;
    Directory dir{Le16(end + 10), Le32(end + 16), Le32(end + 12)};
    const bool wantsZip64 = Le16(end + 8) == 0xFFFF || Le16(end + 10) == 0xFFFF ||
                            Le32(end + 12) == 0xFFFFFFFF || Le32(end + 16) == 0xFFFFFFFF;
    if (wantsZip64) {
      Directory dir64;
      if (ReadEnd64(data, pos, dir64)) dir = dir64;
    }
    if (InRange(dir.offset, dir.size, pos)) return dir;
  }
  return std::nullopt;
}

// Replaces the 32-bit fields that hold 0xFFFFFFFF by the ZIP64 extra block's
// values, which appear in this order and only for the fields that need them.
void ApplyZip64Extra(const unsigned char* extra, size_t length, uint64_t& uncompressedSize,
                     uint64_t& compressedSize, uint64_t& localOffset) {
  while (length >= 4) {
    const uint16_t id = Le16(extra);
    const size_t blockSize = Le16(extra + 2);
    if (blockSize > length - 4) return;
    if (id == kZip64ExtraId) {
      const unsigned char* field = extra + 4;
      size_t left = blockSize;
      for (uint64_t* value : {&uncompressedSize, &compressedSize, &localOffset}) {
        if (*value != 0xFFFFFFFF) continue;
        if (left < 8) return;
        *value = Le64(field);
        field += 8;
        left -= 8;
      }
      return;
    }
    extra += 4 + blockSize;
    length -= 4 + blockSize;
  }
}

bool IsServable(uint16_t flags, uint16_t method, uint64_t compressedSize,
                uint64_t uncompressedSize) {
  if ((flags & kFlagEncrypted) != 0 || uncompressedSize == 0) return false;
  if (uncompressedSize > std::numeric_limits<size_t>::max()) return false;
  if (method == kMethodStored) return compressedSize == uncompressedSize;
  if (method != kMethodDeflate) return false;
  // compressedSize is bounded by the archive's size here, so this cannot overflow.
  return uncompressedSize <= compressedSize * kMaxDeflateRatio + kDeflateSlack;
}

uint32_t Crc32(const unsigned char* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), data, size));
}

// Inflates exactly out.size() bytes from a raw deflate stream that must end
// there: a stream that stops short or would write past the end fails.
bool Inflate(const unsigned char* in, uint64_t inSize, unsigned char* out, size_t outSize) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  constexpr uint64_t kChunk = std::numeric_limits<uInt>::max();
  uint64_t inLeft = inSize;
  size_t outLeft = outSize;
  unsigned char probe = 0;
  bool probing = false;
  bool ok = false;
  stream.next_in = const_cast<Bytef*>(in);
  stream.next_out = out;
  for (;;) {
    if (stream.avail_in == 0 && inLeft > 0) {
      stream.avail_in = static_cast<uInt>(std::min(inLeft, kChunk));
      inLeft -= stream.avail_in;
    }
    if (stream.avail_out == 0) {
      if (outLeft > 0) {
        stream.avail_out = static_cast<uInt>(std::min<uint64_t>(outLeft, kChunk));
        outLeft -= stream.avail_out;
      } else {
        // The declared size is full: one more byte of room tells whether the
        // stream ends here or would run past it.
        stream.next_out = &probe;
        stream.avail_out = 1;
        probing = true;
      }
    }
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (probing && stream.avail_out == 0) break;
    if (result == Z_STREAM_END) {
      ok = outLeft == 0 && (probing || stream.avail_out == 0);
      break;
    }
    // Z_BUF_ERROR means no progress was possible: the input ran out early.
    if (result != Z_OK) break;
  }
  inflateEnd(&stream);
  return ok;
}

}  // namespace

std::vector<EntryRecord> ReadDirectory(const unsigned char* data, size_t size) {
  std::vector<EntryRecord> records;
  if (data == nullptr) return records;
  const std::optional<Directory> dir = FindDirectory(data, size);
  if (!dir) return records;

  // Every entry takes at least a fixed header, which bounds a hostile count.
  const uint64_t maxEntries = std::min(dir->entryCount, dir->size / kCentralHeaderSize);
  records.reserve(static_cast<size_t>(std::min<uint64_t>(maxEntries, 4096)));
  uint64_t pos = dir->offset;
  const uint64_t end = dir->offset + dir->size;
  for (uint64_t i = 0; i < maxEntries; ++i) {
    if (end - pos < kCentralHeaderSize) break;
    const unsigned char* header = data + pos;
    if (Le32(header) != kCentralHeaderSignature) break;
    const uint16_t flags = Le16(header + 8);
    const uint16_t method = Le16(header + 10);
    const uint32_t crc = Le32(header + 16);
    uint64_t compressedSize = Le32(header + 20);
    uint64_t uncompressedSize = Le32(header + 24);
    const size_t nameLength = Le16(header + 28);
    const size_t extraLength = Le16(header + 30);
    const size_t commentLength = Le16(header + 32);
    uint64_t localOffset = Le32(header + 42);
    const uint64_t variableLength = nameLength + extraLength + commentLength;
    if (end - pos - kCentralHeaderSize < variableLength) break;
    const unsigned char* name = header + kCentralHeaderSize;
    ApplyZip64Extra(name + nameLength, extraLength, uncompressedSize, compressedSize, localOffset);
    pos += kCentralHeaderSize + variableLength;

    if (!InRange(localOffset, kLocalHeaderSize, size)) continue;
    const unsigned char* local = data + localOffset;
    if (Le32(local) != kLocalHeaderSignature) continue;
    const uint64_t dataOffset =
        localOffset + kLocalHeaderSize + Le16(local + 26) + Le16(local + 28);
    if (!InRange(dataOffset, compressedSize, size)) continue;
    if (!IsServable(flags, method, compressedSize, uncompressedSize)) continue;

    records.push_back(EntryRecord{std::string(reinterpret_cast<const char*>(name), nameLength),
                                  dataOffset, compressedSize, uncompressedSize, crc, method});
  }
  return records;
}

std::optional<SharedBytes> ExtractEntry(const SharedBytes& archive, const EntryRecord& record) {
  if (archive.data == nullptr || !InRange(record.dataOffset, record.compressedSize, archive.size))
    return std::nullopt;
  const unsigned char* in = archive.data.get() + record.dataOffset;
  const auto size = static_cast<size_t>(record.uncompressedSize);
  SharedBytes bytes;
  if (record.method == kMethodStored) {
    if (record.compressedSize != record.uncompressedSize) return std::nullopt;
    if (Crc32(in, size) != record.crc) return std::nullopt;
    // Copied out, so an entry never keeps the whole archive alive: the copy
    // costs the entry's size, holding on would cost the archive's.
    std::shared_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[size]);
    if (out == nullptr) return std::nullopt;
    std::memcpy(out.get(), in, size);
    return SharedBytes{std::shared_ptr<const unsigned char>(out, out.get()), size};
  } else if (record.method == kMethodDeflate) {
    std::shared_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[size]);
    if (out == nullptr || !Inflate(in, record.compressedSize, out.get(), size)) return std::nullopt;
    bytes = SharedBytes{std::shared_ptr<const unsigned char>(out, out.get()), size};
  } else {
    return std::nullopt;
  }
  if (Crc32(bytes.data.get(), bytes.size) != record.crc) return std::nullopt;
  return bytes;
}

}  // namespace quorel::runtime::zip
