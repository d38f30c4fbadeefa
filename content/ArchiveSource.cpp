#include "content/ArchiveSource.h"

#include <windows.h>

#include "resources/ResourceIds.h"

namespace {

constexpr WORD kArchiveType = QUOREL_ARCHIVE_TYPE, kArchiveId = QUOREL_ARCHIVE_ID;

// The archive resource where it lies in the executable's image, which stays
// mapped and unchanged while the process runs; size 0 when it is missing.
struct ResourceBytes {
  const void* data = nullptr;
  DWORD size = 0;
};

ResourceBytes FindArchiveResource() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource =
      FindResourceW(module, MAKEINTRESOURCEW(kArchiveId), MAKEINTRESOURCEW(kArchiveType));
  if (!resource) return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return {};
  return {bytes, size};
}

}  // namespace

CefRefPtr<CefStreamReader> ArchiveSource::Open(const std::string& name) const {
  const ResourceBytes resource = FindArchiveResource();
  if (resource.size == 0) {
    OutputDebugStringA("WinQuorel Create error: the game archive resource is missing\n");
    return nullptr;
  }
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  // The archive reads the image in place: a request touches the directory and
  // its one entry, never a copy of the whole archive.
  if (archive->Load(CefStreamReader::CreateForStaticData(resource.data, resource.size), CefString(),
                    false) == 0) {
    OutputDebugStringA("WinQuorel Create error: the game archive holds no readable file\n");
  }
  CefRefPtr<CefZipArchive::File> file = archive->GetFile(name);
  // The entry's stream outlives the archive.
  return file ? file->GetStreamReader() : nullptr;
}
