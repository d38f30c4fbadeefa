// The ZIP file format: finding an archive's entries and extracting one.
// Pure functions over bytes in memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZipSharedBytes.h"

namespace quorel::runtime::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// Where one entry's data lies in the archive and what it must turn into.
struct EntryRecord {
  std::string name;  // as stored: UTF-8 bytes, "/" between folders
  uint64_t dataOffset = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  uint16_t method = kMethodStored;
};

// The central directory's entries that may be served, in directory order:
// stored or deflated, not encrypted, not empty, with a sound local header and
// data that lies inside the archive and could inflate to the declared size.
// Their data itself is not read. A damaged directory answers the entries
// before the damage; no directory answers none.
std::vector<EntryRecord> ReadDirectory(const unsigned char* data, size_t size);

// The entry's uncompressed bytes, or nullopt when its data is corrupt: a
// deflate stream that fails, ends short of the declared size or runs past
// it, or a CRC-32 mismatch. Never allocates more than the declared size. The
// answer owns a buffer of its own, so it never keeps the archive's bytes alive.
// record must come from ReadDirectory over archive.
std::optional<SharedBytes> ExtractEntry(const SharedBytes& archive, const EntryRecord& record);

}  // namespace quorel::runtime::zip
