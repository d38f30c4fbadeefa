// Feeds arbitrary bytes to the archive reader and reads back everything it
// serves, so any over-read, overflow or runaway allocation shows up under the
// sanitizers, and a reader that disagrees with its file's bytes traps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/Stream.h"
#include "runtime/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  const size_t loaded = archive->Load(
      CefStreamReader::CreateForData(const_cast<uint8_t*>(data), size), CefString(), false);
  CefZipArchive::FileMap files;
  if (archive->GetFiles(files) > loaded) __builtin_trap();
  for (const auto& [name, file] : files) {
    if (!archive->HasFile(name) || file->GetDataSize() == 0) __builtin_trap();
    const unsigned char* bytes = file->GetData();
    CefRefPtr<CefStreamReader> reader = file->GetStreamReader();
    unsigned char buffer[512];
    size_t offset = 0;
    while (size_t got = reader->Read(buffer, 1, sizeof buffer)) {
      if (offset + got > file->GetDataSize() || std::memcmp(buffer, bytes + offset, got) != 0)
        __builtin_trap();
      offset += got;
    }
    if (offset != file->GetDataSize() || reader->Eof() != 1) __builtin_trap();
  }
  return 0;
}
