#include "content/ArchiveScheme.h"

#include <windows.h>

#include <map>
#include <string>

#include "common/CodePage.h"
#include "content/ArchiveSource.h"
#include "text/AsciiCase.h"

namespace {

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

// The name as a diagnostic line shows it: up to its first zero byte.
std::string Printable(const std::string& name) {
  return name.substr(0, name.find('\0'));
}

CefRefPtr<CefResourceHandler> NotFound(const std::string& name) {
  OutputDebugStringA((kNotFoundLine + Printable(name) + "\n").c_str());
  unsigned char zero = 0;
  return new CefStreamResourceHandler(404, "Not Found", kDefaultType, CefResponse::HeaderMap(),
                                      CefStreamReader::CreateForData(&zero, 1));
}

}  // namespace

CefRefPtr<CefResourceHandler> ServeSchemeRequest(CefRefPtr<CefRequest> request,
                                                 const EntrySource& source) {
  CefURLParts parts;
  CefParseURL(request->GetURL(), parts);
  const std::string path = WideToAnsi(parts.path.ToWString());
  const std::string name = path.size() >= kPathPrefixLength ? path.substr(kPathPrefixLength) : "";

  // One call for the whole line, so lines of requests served side by side
  // never run into each other. It reads as the name's text and a line feed
  // written one after the other would.
  OutputDebugStringA((Printable(name) + "\n").c_str());
  if (path.size() < kPathPrefixLength) return NotFound(name);

  CefRefPtr<CefStreamReader> entry = source.Open(name);
  if (!entry) return NotFound(name);
  return new CefStreamResourceHandler(ContentTypeOf(name), entry);
}

CefRefPtr<CefResourceHandler> ServeArchiveRequest(CefRefPtr<CefRequest> request) {
  static const ArchiveSource archive;
  return ServeSchemeRequest(request, archive);
}
