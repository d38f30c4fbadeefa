// Feeds arbitrary text (the bytes as UTF-8, then as UTF-16 code units) to the address
// parser and traps when the parts it gives back do not describe the address:
// - an address is taken exactly when it starts with a scheme (a letter, then letters,
//   digits, '+', '-' or '.') followed by ':';
// - the scheme comes back in lower case, the whole address (its `spec` part) as given;
// - the query holds no '#', the path neither '?' nor '#', and each part is text of the
//   address (host and scheme compared without letter case);
// - a standard address with an authority has a path starting with '/', a host with no
//   '/', '@' or '?', a port with no ':', and the origin scheme://host[:port]/;
// - parsing that whole address again gives the same parts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Url.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return text;
}

bool StartsWithScheme(const std::string& spec) {
  const size_t colon = spec.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = spec[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return false;
    }
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool SameParts(const CefURLParts& a, const CefURLParts& b) {
  return a.spec == b.spec && a.scheme == b.scheme && a.username == b.username &&
         a.password == b.password && a.host == b.host && a.port == b.port && a.origin == b.origin &&
         a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void CheckAddress(const CefString& url) {
  CefURLParts parts;
  const bool parsed = CefParseURL(url, parts);
  const std::string spec = url.ToString();
  Check(parsed == StartsWithScheme(spec));
  if (!parsed) return;

  const std::string scheme = parts.scheme.ToString();
  const std::string path = parts.path.ToString();
  const std::string query = parts.query.ToString();
  const std::string host = parts.host.ToString();
  const std::string port = parts.port.ToString();
  Check(parts.spec.ToString() == spec);
  Check(scheme == Lowered(spec.substr(0, spec.find(':'))));
  Check(!Contains(query, "#"));
  Check(!Contains(path, "?") && !Contains(path, "#"));
  const std::string lowered = Lowered(spec);
  for (const std::string& part : {path, query, parts.fragment.ToString(), parts.username.ToString(),
                                  parts.password.ToString(), port}) {
    Check(Contains(spec, part));
  }
  Check(Contains(lowered, host));

  const bool standard = scheme == "http" || scheme == "https" || scheme == "ws" ||
                        scheme == "wss" || scheme == "ftp" || scheme == "file";
  const std::string rest = spec.substr(spec.find(':') + 1);
  if (standard && rest.rfind("//", 0) == 0) {
    Check(!path.empty() && path[0] == '/');
    Check(!Contains(host, "/") && !Contains(host, "@") && !Contains(host, "?"));
    Check(!Contains(port, ":"));
    Check(parts.origin.ToString() ==
          scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/");
  } else {
    Check(parts.host.empty() && parts.port.empty() && parts.origin.empty());
  }

  CefURLParts again;
  Check(CefParseURL(parts.spec, again));
  Check(SameParts(parts, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAddress(CefString(std::string(reinterpret_cast<const char*>(data), size)));
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckAddress(CefString(units));
  return 0;
}
