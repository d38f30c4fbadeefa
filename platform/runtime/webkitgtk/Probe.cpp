#include "webkitgtk/Probe.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/RuntimeCore.h"
#include "pagebridge/PageBridge.h"
#include "webkitgtk/MemoryWatch.h"
#include "webkitgtk/ViewObserver.h"
#include "webkitgtk/WebKitGtkView.h"

namespace quorel::runtime::webkitgtk::probe {
namespace {
std::atomic<bool> enabled{false};
bool inspectorKeys = false;
bool treeMemory = false;
int exitSignal = 0;
unsigned webMemoryLimitMb = 0;

// The page-action script of --e2e-probe-script: UI thread only.
struct Script {
  std::vector<std::string> lines;
  size_t next = 0;
  bool started = false;
  // The next line waits for a page load (after a kill or an @await-reload).
  bool awaitingLoad = false;
  // The number of the waiting line that reports the load ("reloaded"), 0 for none.
  size_t reportLoad = 0;
  // A line is running in the page; a page loaded again while it ran.
  bool lineRunning = false;
  bool loadedWhileRunning = false;
  // The line before ended with the web process (so the page has been replaced already).
  bool endedWithProcess = false;
};
Script script;

void RunNextLine(WebKitWebView* webView);

// Where a line names the page bridge's key, for tests that make the bridge's own requests.
constexpr const char* kKeyPlace = "%bridge-key%";

// Private kB of a process and every process below it (0 for one gone meanwhile).
long TreePrivateKb(const std::string& pid, int depth = 0) {
  long kb = 0;
  std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      kb += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  if (depth > 16) return kb;
  DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
  if (!tasks) return kb;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children("/proc/" + pid + "/task/" + task->d_name + "/children");
    std::string child;
    while (children >> child) kb += TreePrivateKb(child, depth + 1);
  }
  closedir(tasks);
  return kb;
}

// A line that failed, until its failure is reported or the web process's end explains it.
struct Failure {
  WebKitWebView* webView = nullptr;
  std::string line;
  std::string message;
  guint source = 0;
};
Failure failure;
constexpr guint kFailureGraceMs = 3000;

gboolean ReportFailure(gpointer) {
  failure.source = 0;
  WebKitWebView* webView = std::exchange(failure.webView, nullptr);
  Line(failure.line + "error " + failure.message);
  // Nothing after a failed line can be trusted; the window goes as its close button would.
  WebKitGtkView* view = WebKitGtkView::FromWebView(webView);
  if (view && view->Alive()) EngineRequestClose(view->Browser());
  g_object_unref(webView);
  return G_SOURCE_REMOVE;
}

void OnLineDone(GObject* source, GAsyncResult* result, gpointer) {
  auto* webView = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(webView, result, &error);
  const size_t number = script.next;
  script.lineRunning = false;
  WebKitGtkView* view = WebKitGtkView::FromWebView(webView);
  // A line that closed the window ends the script with it.
  if (!view || !view->Alive()) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    g_object_unref(webView);
    return;
  }
  if (!value && script.awaitingLoad) {
    // The page went with its web process; the next line runs on the page that replaces it.
    Line("script " + std::to_string(number) + " ended with the web process");
    script.endedWithProcess = true;
    if (error) g_error_free(error);
    if (std::exchange(script.loadedWhileRunning, false)) {
      script.awaitingLoad = false;
      RunNextLine(webView);
    }
    g_object_unref(webView);
    return;
  }
  if (!value) {
    // The web process may have ended under the line, which WebKit reports as an error that
    // can come before the view hears of the end; the error counts once that had time to come.
    failure.webView = webView;
    failure.line = "script " + std::to_string(number) + " ";
    failure.message = error ? error->message : "unknown";
    if (error) g_error_free(error);
    failure.source = g_timeout_add(kFailureGraceMs, ReportFailure, nullptr);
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
  if (treeMemory) {
    Line("tree-memory " + std::to_string(number) + " private " +
         std::to_string(TreePrivateKb(std::to_string(getpid()))) + " kB");
  }
  RunNextLine(webView);
  g_object_unref(webView);
}

void RunNextLine(WebKitWebView* webView) {
  if (script.next >= script.lines.size()) {
    Line("script end");
    return;
  }
  const std::string& body = script.lines[script.next++];
  const std::string number = std::to_string(script.next);
  if (body == "@kill-web-process") {
    const std::vector<pid_t> found = WebProcessesBelow(getpid());
    for (pid_t pid : found) kill(pid, SIGKILL);
    script.awaitingLoad = !found.empty();
    Line("script " + number + " done killed " + std::to_string(found.size()) + " web processes");
    if (!script.awaitingLoad) RunNextLine(webView);
    return;
  }
  if (body == "@await-reload") {
    if (std::exchange(script.endedWithProcess, false)) {
      // Called on the page that replaced the one whose process ended.
      Line("script " + number + " done reloaded");
      RunNextLine(webView);
      return;
    }
    script.awaitingLoad = true;
    script.reportLoad = script.next;
    return;
  }
  script.endedWithProcess = false;
  script.lineRunning = true;
  std::string withKey = body;
  for (size_t at = withKey.find(kKeyPlace); at != std::string::npos;
       at = withKey.find(kKeyPlace, at)) {
    withKey.replace(at, std::strlen(kKeyPlace), pagebridge::Key());
  }
  // The line is the body of an async function, so `await` works and the
  // next line waits for whatever the line waits for.
  const std::string asyncBody = "return (async () => {\n" + withKey + "\n})();";
  webkit_web_view_call_async_javascript_function(
      webView, asyncBody.c_str(), static_cast<gssize>(asyncBody.size()), nullptr, nullptr, nullptr,
      nullptr, OnLineDone, g_object_ref(webView));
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

// --e2e-probe-inspector-keys: UI thread only.
namespace inspector_keys {
struct Press {
  const char* label;
  guint keyval;
  GdkModifierType state;
};
constexpr Press kPresses[] = {
    {"F12", GDK_KEY_F12, GdkModifierType(0)},
    {"ctrl-shift-i", GDK_KEY_I, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
};
constexpr guint kTickMs = 100;
// Opening the inspector starts its own web process; give it time.
constexpr int kTicksToOpen = 40;

struct Run {
  WebKitWebView* webView = nullptr;
  size_t next = 0;
  int ticks = 0;
  bool shown = false;
  bool closing = false;
};
Run run;

// A key press and release as the keyboard would send them, through GTK's own
// event path to the window that has the web view.
void SendKey(GtkWidget* window, const Press& press) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), press.keyval, &keys,
                                    &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = press.keyval;
    event->key.state = press.state;
    if (count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    if (keyboard) gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

gboolean OnShown(WebKitWebInspector* /*inspector*/, gpointer) {
  run.shown = true;
  return FALSE;
}

gboolean Tick(gpointer) {
  WebKitGtkView* view = WebKitGtkView::FromWebView(run.webView);
  if (!view || !view->Alive()) {
    g_object_unref(run.webView);
    return G_SOURCE_REMOVE;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(run.webView);
  if (run.closing) {
    // The next key waits until the inspector of the one before is gone.
    if (webkit_web_inspector_get_web_view(inspector) && ++run.ticks < kTicksToOpen) {
      return G_SOURCE_CONTINUE;
    }
    run.closing = false;
    if (run.next >= std::size(kPresses)) {
      EngineRequestClose(view->Browser());
      g_object_unref(run.webView);
      return G_SOURCE_REMOVE;
    }
    run.shown = false;
    run.ticks = 0;
    SendKey(view->Window(), kPresses[run.next]);
    return G_SOURCE_CONTINUE;
  }
  const bool open = run.shown || webkit_web_inspector_get_web_view(inspector) != nullptr;
  if (!open && ++run.ticks < kTicksToOpen) return G_SOURCE_CONTINUE;
  Line(std::string("inspector ") + kPresses[run.next].label + (open ? " opened" : " not opened"));
  ++run.next;
  if (open) webkit_web_inspector_close(inspector);
  run.closing = true;
  run.ticks = 0;
  return G_SOURCE_CONTINUE;
}

void Start(WebKitWebView* webView) {
  run.webView = WEBKIT_WEB_VIEW(g_object_ref(webView));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webView);
  for (const char* signal : {"open-window", "attach", "bring-to-front"}) {
    g_signal_connect(inspector, signal, G_CALLBACK(OnShown), nullptr);
  }
  // Starts with the first key, as after a closed inspector.
  run.closing = true;
  g_timeout_add(kTickMs, Tick, nullptr);
}
}  // namespace inspector_keys

// The probe's right-click: a real button press through GTK, so WebKit's
// whole path (the page's contextmenu event, then the menu signal) runs.
namespace probe_click {
void RightClick(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = allocation.width / 2.0;
    event->button.y = allocation.height / 2.0;
    event->button.button = 3;
    if (pointer) gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}
}  // namespace probe_click

void LogPageText(WebKitWebView* webView) {
  webkit_web_view_evaluate_javascript(
      webView, "document.body ? document.body.innerText : ''", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        std::string line = text ? text : "";
        g_free(text);
        g_object_unref(value);
        for (char& c : line) {
          if (c == '\n' || c == '\r') c = ' ';
        }
        Line("page-text " + line);
        if (WebKitGtkView* view = WebKitGtkView::FromWebView(WEBKIT_WEB_VIEW(source))) {
          if (view->Alive()) EngineRequestClose(view->Browser());
        }
      },
      nullptr);
}

void AtExit() {
  if (Enabled()) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) {
        Line("peak-memory " + std::to_string(std::atol(line.c_str() + 6)) + " kB");
      }
    }
  }
  if (exitSignal) std::raise(exitSignal);
}

}  // namespace

// The answer of --e2e-probe-download, given through the dialog's buttons as
// a person would press them.
namespace download_dialog {
namespace {
enum class Answer { None, Save, Cancel };
Answer answer = Answer::None;
std::string folder;

gboolean Press(gpointer data) {
  auto* dialog = static_cast<GtkWidget*>(data);
  const bool save = answer == Answer::Save;
  if (save) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  GtkWidget* button = gtk_dialog_get_widget_for_response(
      GTK_DIALOG(dialog), save ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  if (button) gtk_button_clicked(GTK_BUTTON(button));
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}
}  // namespace

void Configure(CefRefPtr<CefCommandLine> commandLine) {
  const std::string value = commandLine->GetSwitchValue("e2e-probe-download").ToString();
  if (value == "cancel") {
    answer = Answer::Cancel;
  } else if (value.rfind("save:", 0) == 0 && value.size() > 5) {
    answer = Answer::Save;
    folder = value.substr(5);
  }
}

void Shown(GtkWidget* dialog) {
  if (answer == Answer::None) return;
  // Once the dialog has drawn and read its folder, as a person's press would come.
  g_timeout_add(300, Press, g_object_ref(dialog));
}
}  // namespace download_dialog

void DownloadDialogShown(GtkWidget* dialog, const std::string& name, const std::string& folder) {
  if (Enabled()) Line("download-dialog " + name + " in " + folder);
  download_dialog::Shown(dialog);
}

void Configure(CefRefPtr<CefCommandLine> commandLine) {
  download_dialog::Configure(commandLine);
  if (commandLine->HasSwitch("e2e-probe")) enabled = true;
  if (commandLine->HasSwitch("e2e-probe-script")) {
    LoadScript(commandLine->GetSwitchValue("e2e-probe-script").ToString());
  }
  inspectorKeys = commandLine->HasSwitch("e2e-probe-inspector-keys");
  treeMemory = commandLine->HasSwitch("e2e-probe-tree-memory");
  const std::string signal = commandLine->GetSwitchValue("e2e-probe-signal-at-exit").ToString();
  exitSignal = signal == "TERM" ? SIGTERM : signal == "INT" ? SIGINT : 0;
  const std::string limit = commandLine->GetSwitchValue("e2e-probe-web-memory-limit").ToString();
  webMemoryLimitMb = static_cast<unsigned>(std::strtoul(limit.c_str(), nullptr, 10));
  static bool registered = false;
  if ((enabled || exitSignal) && !std::exchange(registered, true)) std::atexit(AtExit);
}

void WebProcessTerminated(WebKitWebView* /*webView*/) {
  if (failure.source) {
    g_source_remove(std::exchange(failure.source, 0));
    Line(failure.line + "ended with the web process");
    script.endedWithProcess = true;
    g_object_unref(std::exchange(failure.webView, nullptr));
  }
  if (script.started) script.awaitingLoad = true;
}

unsigned WebMemoryLimitMb(unsigned buildDefault) {
  return webMemoryLimitMb ? webMemoryLimitMb : buildDefault;
}

bool Enabled() {
  return enabled.load();
}

void Line(const std::string& text) {
  const std::string line = "e2e-probe: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void PageLoaded(WebKitWebView* webView) {
  if (!script.started && !script.lines.empty()) {
    script.started = true;
    RunNextLine(webView);
  } else if (script.awaitingLoad && script.lineRunning) {
    script.loadedWhileRunning = true;
  } else if (script.awaitingLoad) {
    script.awaitingLoad = false;
    if (const size_t waiting = std::exchange(script.reportLoad, 0)) {
      Line("script " + std::to_string(waiting) + " done reloaded");
    }
    RunNextLine(webView);
  }
  if (std::exchange(inspectorKeys, false)) inspector_keys::Start(webView);
}

}  // namespace quorel::runtime::webkitgtk::probe

namespace quorel::runtime::webkitgtk {
namespace {
// Marks a view the probe has right-clicked once.
constexpr const char* kClickedKey = "quorel-probe-clicked";

// The probe's view of the windows: the lines of --e2e-probe, the page-action script's
// pace and the right-click.
class ProbeObserver final : public ViewObserver {
 public:
  void WindowIcon(unsigned images, const std::string& largestCentre) override {
    if (!probe::Enabled()) return;
    probe::Line("window-icon " + std::to_string(images) + " images");
    probe::Line("window-icon-centre " + largestCentre);
  }
  void DownloadStep(const std::string& line) override {
    if (probe::Enabled()) probe::Line(line);
  }
  void DownloadDialogShown(GtkWidget* dialog, const std::string& name,
                           const std::string& folder) override {
    probe::DownloadDialogShown(dialog, name, folder);
  }
  void WindowClosing(const std::string& title) override {
    if (probe::Enabled()) probe::Line("window-title " + title);
  }
  void LoadEnded(int status, const std::string& url) override {
    if (probe::Enabled()) probe::Line("load-end " + std::to_string(status) + " " + url);
  }
  void PageSettled(WebKitWebView* webView, bool popup, bool ownPage) override {
    if (probe::Enabled()) {
      if (!popup && !g_object_get_data(G_OBJECT(webView), kClickedKey)) {
        g_object_set_data(G_OBJECT(webView), kClickedKey, GINT_TO_POINTER(1));
        probe::probe_click::RightClick(GTK_WIDGET(webView));
      }
      if (ownPage) probe::LogPageText(webView);
    }
    // The right-click may have closed the window.
    WebKitGtkView* view = WebKitGtkView::FromWebView(webView);
    if (view && view->Alive() && !popup) probe::PageLoaded(webView);
  }
  void LoadFailed(int code, const std::string& url) override {
    if (probe::Enabled()) probe::Line("load-error " + std::to_string(code) + " " + url);
  }
  void ContextMenu(int items) override {
    if (probe::Enabled()) {
      probe::Line(items > 0 ? "context-menu items " + std::to_string(items)
                            : std::string("context-menu none"));
    }
  }
  void WebProcessTerminated(WebKitWebView* webView, bool popup, int status,
                            size_t documents) override {
    if (probe::Enabled()) {
      probe::Line("web-process-terminated " + std::to_string(status) + " documents " +
                  std::to_string(documents) + " released");
    }
    if (!popup) probe::WebProcessTerminated(webView);
  }
  unsigned WebMemoryLimitMb(unsigned buildDefault) override {
    return probe::WebMemoryLimitMb(buildDefault);
  }
};
ProbeObserver probeObserver;
}  // namespace

void ConfigureTestHooks(CefRefPtr<CefCommandLine> commandLine) {
  CefCommandLine::SwitchMap switches;
  commandLine->GetSwitches(switches);
  bool asked = false;
  for (const auto& [name, value] : switches) asked = asked || name.rfind("e2e-probe", 0) == 0;
  if (!asked) return;
  probe::Configure(commandLine);
  observer_slot::Set(&probeObserver);
}

}  // namespace quorel::runtime::webkitgtk
