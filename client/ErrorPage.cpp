/*
 * Builds the error page as one HTML string, passing the address and the error text through
 * EscapeHtml and adding the code as a plain number.
 */
#include "client/ErrorPage.h"

namespace {

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The output is never rescanned, so the ampersands of inserted entities are not escaped a second
  // time.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string BuildErrorPage(int errorCode, const std::string& errorText,
                           const std::string& failedUrl) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + EscapeHtml(failedUrl) +
         " with error " + EscapeHtml(errorText) + " (" + std::to_string(errorCode) +
         ").</h2></body></html>";
}
