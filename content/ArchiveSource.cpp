#include "content/ArchiveSource.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "resources/ResourceIds.h"

namespace {

constexpr WORD kArchiveType = QUOREL_ARCHIVE_TYPE, kArchiveId = QUOREL_ARCHIVE_ID;

// A copy of the archive resource; empty when it is missing.
std::vector<unsigned char> ReadArchiveResource() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource =
      FindResourceW(module, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(kArchiveType));
  if (!resource) return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return {};
  const auto* begin = static_cast<const unsigned char*>(bytes);
  return std::vector<unsigned char>(begin, begin + size);
}

}  // namespace

CefRefPtr<CefStreamReader> ArchiveSource::Open(const std::string& name) const {
  std::vector<unsigned char> archiveBytes = ReadArchiveResource();
  if (archiveBytes.empty()) {
    OutputDebugStringA("WinQuorel Create error: the game archive resource is missing\n");
    return nullptr;
  }
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  // The stream takes the copy over rather than copying it again.
  if (archive->Load(CefStreamReader::CreateForData(std::move(archiveBytes)), CefString(), false) ==
      0) {
    OutputDebugStringA("WinQuorel Create error: the game archive holds no readable file\n");
  }
  CefRefPtr<CefZipArchive::File> file = archive->GetFile(name);
  // The entry's stream outlives the archive.
  return file ? file->GetStreamReader() : nullptr;
}
