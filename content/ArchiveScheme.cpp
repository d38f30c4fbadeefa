#include "content/ArchiveScheme.h"

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/CodePage.h"
#include "resources/ResourceIds.h"
#include "text/AsciiCase.h"

namespace {

constexpr WORD kArchiveType = QUOREL_ARCHIVE_TYPE, kArchiveId = QUOREL_ARCHIVE_ID;
// The path of "client://myapp/name" is "//myapp/name".
constexpr size_t kPathPrefixLength = 8;
constexpr char kDefaultType[] = "text/html";

// Built on the first call and only read afterwards; requests on several IO
// threads may make that first call at once, and the language lets exactly one
// of them build it while the others wait.
const std::map<std::string, std::string>& ContentTypes() {
  static const std::map<std::string, std::string> table = {{".css", "text/css"}};
  return table;
}

std::string ContentTypeOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return kDefaultType;
  const std::string extension = quorel::text::AsciiLowered(name.substr(dot));
  const auto it = ContentTypes().find(extension);
  return it == ContentTypes().end() ? kDefaultType : it->second;
}

CefRefPtr<CefResourceHandler> NotFound() {
  unsigned char zero = 0;
  return new CefStreamResourceHandler(404, "Not Found", kDefaultType, CefResponse::HeaderMap(),
                                      CefStreamReader::CreateForData(&zero, 1));
}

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

CefRefPtr<CefResourceHandler> ServeArchiveRequest(CefRefPtr<CefRequest> request) {
  CefURLParts parts;
  CefParseURL(request->GetURL(), parts);
  const std::string path = WideToAnsi(parts.path.ToWString());
  const std::string name = path.size() >= kPathPrefixLength ? path.substr(kPathPrefixLength) : "";

  // One call for the whole line, so lines of requests served side by side
  // never run into each other. It reads as the name's text and a line feed
  // written one after the other would.
  OutputDebugStringA((name.substr(0, name.find('\0')) + "\n").c_str());
  if (path.size() < kPathPrefixLength) return NotFound();

  std::vector<unsigned char> archiveBytes = ReadArchiveResource();
  if (archiveBytes.empty()) {
    OutputDebugStringA("WinQuorel Create error: the game archive resource is missing\n");
    return NotFound();
  }
  CefRefPtr<CefZipArchive> archive = CefZipArchive::Create();
  // The stream takes the copy over rather than copying it again.
  if (archive->Load(CefStreamReader::CreateForData(std::move(archiveBytes)), CefString(), false) ==
      0) {
    OutputDebugStringA("WinQuorel Create error: the game archive holds no readable file\n");
  }
  CefRefPtr<CefZipArchive::File> file = archive->GetFile(name);
  if (!file) return NotFound();
  return new CefStreamResourceHandler(ContentTypeOf(name), file->GetStreamReader());
}
