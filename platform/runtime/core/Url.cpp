/*
 * Splits a URL by cutting pieces off a string: the scheme in front, then the fragment and the
 * query from the end. For a few known schemes followed by "//", what remains is divided into user,
 * host, port and path; for others it is the path as it stands.
 */
#include <algorithm>
#include <array>
#include <string>

#include "runtime/Url.h"
#include "text/AsciiCase.h"

namespace {

bool IsStandardScheme(const std::string& scheme) {
  static constexpr std::array<const char*, 6> kStandard = {"http", "https", "ws",
                                                           "wss",  "ftp",   "file"};
  return std::any_of(kStandard.begin(), kStandard.end(),
                     [&](const char* s) { return scheme == s; });
}

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  // Cleared first, and filled only once the scheme has passed, so a refused URL leaves empty
  // parts.
  parts = CefURLParts();
  const std::string spec = url.ToString();
  const size_t colon = spec.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(spec[i], i == 0)) return false;
  }
  const std::string scheme = quorel::text::AsciiLowered(spec.substr(0, colon));
  std::string rest = spec.substr(colon + 1);

  // The fragment goes first: a "?" after a "#" belongs to the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  if (const size_t question = rest.find('?'); question != std::string::npos) {
    parts.query = rest.substr(question + 1);
    rest.erase(question);
  }

  parts.spec = spec;
  parts.scheme = scheme;
  if (IsStandardScheme(scheme) && rest.rfind("//", 0) == 0) {
    // With no slash after the authority the search gives npos, which min turns into the end of the
    // string; the path is then empty and becomes "/" below.
    const size_t pathStart = std::min(rest.find('/', 2), rest.size());
    std::string authority = rest.substr(2, pathStart - 2);
    std::string path = rest.substr(pathStart);
    // The last "@" ends the user part, so an earlier one stays in the user name or password.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
      const std::string userInfo = authority.substr(0, at);
      authority.erase(0, at + 1);
      const size_t sep = userInfo.find(':');
      parts.username = userInfo.substr(0, sep);
      if (sep != std::string::npos) parts.password = userInfo.substr(sep + 1);
    }
    const size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 address. "[::1]:8080" has its last colon after
    // the bracket and gives port 8080; "[::1]" gives none.
    const size_t portSep = authority.rfind(':');
    if (portSep != std::string::npos && (bracket == std::string::npos || portSep > bracket)) {
      parts.port = authority.substr(portSep + 1);
      authority.erase(portSep);
    }
    parts.host = quorel::text::AsciiLowered(authority);
    parts.path = path.empty() ? std::string("/") : path;
    parts.origin = scheme + "://" + quorel::text::AsciiLowered(authority) +
                   (parts.port.empty() ? std::string() : ":" + parts.port.ToString()) + "/";
  } else {
    parts.path = rest;
  }
  return true;
}
