// Test-only abilities of the windowed engine (--e2e-probe, --e2e-probe-script):
// end-to-end tests read what they print and let them drive pages;
// the game itself never passes these switches.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "webkitgtk/WebKitGtkEngine.h"

namespace quorel::runtime::webkitgtk::probe {
namespace {
std::atomic<bool> enabled{false};

// The page-action script of --e2e-probe-script: UI thread only.
struct Script {
  std::vector<std::string> lines;
  size_t next = 0;
  bool started = false;
};
Script script;

void RunNextLine(WebKitWebView* webView);

void OnLineDone(GObject* source, GAsyncResult* result, gpointer) {
  auto* webView = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(webView, result, &error);
  const size_t number = script.next;
  WebKitGtkView* view = WebKitGtkView::FromWebView(webView);
  // A line that closed the window ends the script with it.
  if (!view || !view->Alive()) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    g_object_unref(webView);
    return;
  }
  if (!value) {
    Line("script " + std::to_string(number) + " error " + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    g_object_unref(webView);
    // Nothing after a failed line can be trusted; the window goes as its close button would.
    EngineRequestClose(view->Browser());
    return;
  }
  std::string text;
  if (!jsc_value_is_undefined(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? std::string(" ") + chars : std::string();
    g_free(chars);
  }
  g_object_unref(value);
  Line("script " + std::to_string(number) + " done" + text);
  RunNextLine(webView);
  g_object_unref(webView);
}

void RunNextLine(WebKitWebView* webView) {
  if (script.next >= script.lines.size()) {
    Line("script end");
    return;
  }
  const std::string& body = script.lines[script.next++];
  // The line is the body of an async function, so `await` works and the
  // next line waits for whatever the line waits for.
  const std::string asyncBody = "return (async () => {\n" + body + "\n})();";
  webkit_web_view_call_async_javascript_function(
      webView, asyncBody.c_str(), static_cast<gssize>(asyncBody.size()), nullptr, nullptr, nullptr,
      nullptr, OnLineDone, g_object_ref(webView));
}

}  // namespace

bool Enabled() {
  return enabled.load();
}
void Enable() {
  enabled = true;
}

void Line(const std::string& text) {
  const std::string line = "e2e-probe: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LoadScript(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Line("script unreadable " + path);
    return;
  }
  std::string text;
  while (std::getline(file, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
    script.lines.push_back(text);
  }
}

void StartScript(WebKitWebView* webView) {
  if (script.started || script.lines.empty()) return;
  script.started = true;
  RunNextLine(webView);
}

}  // namespace quorel::runtime::webkitgtk::probe
