// The table of resources the build links into the executable.
//
// resources/CMakeLists.txt generates an assembler file that defines
// `quorel_resource_table` in .rodata as 64-bit words: the entry count, then per
// entry its numeric type, numeric id, the offset of its bytes from the table's
// start and their size. Offsets instead of pointers keep the table free of
// relocations. The library refers to the table weakly, so an executable built
// without resources links and simply finds none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorel::win32 {

struct ResourceEntry {
  uint64_t type;
  uint64_t id;
  int64_t offset;
  uint64_t size;
};

// Any thread; the table is constant.
std::span<const ResourceEntry> LinkedResources();
const unsigned char* ResourceBytes(const ResourceEntry& entry);
const ResourceEntry* FindLinkedResource(uint64_t type, uint64_t id);

}  // namespace quorel::win32
