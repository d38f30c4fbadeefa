/*
 * Carries a page's download from WebKit's signal to a saved file or a cancellation.
 * OnDownloadStarted puts a Pending into Live; then WebKit transfers the data or, for a URL with a
 * scheme handler of the runtime, the bytes are fetched into memory. Both ways meet in Ask, where
 * the client decides; Decided posts Go, which reaches Save directly or through the dialog. End
 * removes the entry, after which its pointer is dead. Closures therefore carry the id and look it
 * up with Find, while signal handlers carry the pointer and are disconnected first.
 */
#include "webkitgtk/Downloads.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "core/Downloads.h"
#include "runtime/Thread.h"
#include "webkitgtk/ViewObserver.h"
#include "webkitgtk/WebKitGtkView.h"

namespace quorel::runtime::webkitgtk::downloads {
namespace {

// One download from its start to its end.
struct Pending {
  uint64_t id = 0;
  // Keeps the browser object for as long as the download lives, even if its window closes
  // meanwhile.
  CefRefPtr<BrowserImpl> browser;
  // WebKit's transfer; null when the runtime fetched the bytes itself.
  WebKitDownload* transfer = nullptr;
  // Filled only when `transfer` is null; Save writes it out itself.
  std::string bytes;
  DownloadInfo info;
  // The client's side of the download. Null until Ask has run, and set to null again where an
  // abort must not be reported to it.
  CefRefPtr<PageDownload> page;
  // Set only while the dialog is open, so that End knows whether there is one to close.
  GtkWidget* dialog = nullptr;
  // Set by OnFailed, so that the "finished" that follows is not reported as a saved file.
  bool failed = false;
};

// Owns the downloads. The entries are on the heap, so a Pending pointer held by a signal stays
// good while others come and go.
std::map<uint64_t, std::unique_ptr<Pending>>& Live() {
  static std::map<uint64_t, std::unique_ptr<Pending>> live;
  return live;
}

Pending* Find(uint64_t id) {
  const auto it = Live().find(id);
  return it == Live().end() ? nullptr : it->second.get();
}

// Handlers are disconnected before the transfer is released and the dialog destroyed; otherwise
// the destroy would call OnDialogDestroyed, which would abort and come back here. `pending` is
// freed by the erase, so callers must not touch it afterwards.
void End(Pending* pending) {
  if (pending->transfer) {
    g_signal_handlers_disconnect_by_data(pending->transfer, pending);
    g_object_unref(std::exchange(pending->transfer, nullptr));
  }
  if (GtkWidget* dialog = std::exchange(pending->dialog, nullptr)) {
    g_signal_handlers_disconnect_by_data(dialog, pending);
    gtk_widget_destroy(dialog);
  }
  Live().erase(pending->id);
}

void Say(const std::string& line) {
  if (ViewObserver* observer = Observer()) observer->DownloadStep(line);
}

// Stops the download; the client hears of it once.
void Abort(Pending* pending) {
  Say("download canceled " + pending->info.suggestedName);
  if (pending->transfer) {
    // Its "failed" and "finished" may come inside the cancel; nothing waits for them.
    g_signal_handlers_disconnect_by_data(pending->transfer, pending);
    webkit_download_cancel(pending->transfer);
  }
  // The page is copied out because End frees `pending`. Canceled comes last, so a cancel hook that
  // runs from it finds no entry and does nothing.
  CefRefPtr<PageDownload> page = pending->page;
  End(pending);
  if (page) page->Canceled();
}

// The desktop's download folder if one is set, else "Downloads" in the home folder if that exists,
// else the home folder itself. The first string belongs to GLib and is not freed.
std::string DownloadFolder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && *downloads) return downloads;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string folder = fallback;
  g_free(fallback);
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
  return folder;
}

void Save(Pending* pending, const std::string& path) {
  if (pending->transfer) {
    // The player confirmed replacing a file in the dialog; a handler's own
    // path is the handler's to choose.
    webkit_download_set_allow_overwrite(pending->transfer, TRUE);
    // This only lets WebKit go on. The entry stays until OnFinished ends it, whereas the bytes
    // below are written and ended at once.
    webkit_download_set_destination(pending->transfer, path.c_str());
    return;
  }
  GError* error = nullptr;
  if (g_file_set_contents(path.c_str(), pending->bytes.data(),
                          static_cast<gssize>(pending->bytes.size()), &error)) {
    Say("download saved " + path);
    pending->page->Finished(path, static_cast<int64_t>(pending->bytes.size()));
  } else {
    std::fprintf(stderr, "runtime: the download could not be written to %s: %s\n", path.c_str(),
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    pending->page->Canceled();
  }
  End(pending);
}

// An answer other than Save, such as closing the dialog, leaves the path empty and aborts the
// download.
void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  // Disconnected first, since the destroy below would otherwise count as a window that went
  // unanswered and abort the download. With `dialog` cleared, End does not destroy it a second
  // time.
  g_signal_handlers_disconnect_by_data(dialog, pending);
  pending->dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (path.empty()) {
    Abort(pending);
  } else {
    Save(pending, path);
  }
}

// The window went (and the dialog with it) before the player answered.
void OnDialogDestroyed(GtkWidget* /*dialog*/, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // GTK is already destroying the dialog; clearing the pointer keeps End from doing so again.
  pending->dialog = nullptr;
  Abort(pending);
}

void ShowDialog(Pending* pending, const std::string& proposal) {
  auto* view = static_cast<WebKitGtkView*>(pending->browser->View());
  // The window may have closed between the client's decision and this task; there is then nothing
  // to show the dialog on.
  if (pending->browser->IsClosed() || !view || !view->Window()) return Abort(pending);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Save File", GTK_WINDOW(view->Window()), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // When the window goes, GTK destroys the dialog too, which arrives in OnDialogDestroyed and ends
  // the download.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  std::string folder = DownloadFolder();
  std::string name = pending->info.suggestedName;
  // A path from the client replaces both defaults: "/tmp/a.txt" opens the dialog in "/tmp" with
  // the name "a.txt".
  if (!proposal.empty()) {
    gchar* dir = g_path_get_dirname(proposal.c_str());
    gchar* base = g_path_get_basename(proposal.c_str());
    folder = dir;
    name = base;
    g_free(dir);
    g_free(base);
  }
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  pending->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnDialogDestroyed), pending);
  gtk_widget_show(dialog);
  if (ViewObserver* observer = Observer()) observer->DownloadDialogShown(dialog, name, folder);
}

// Runs as a posted task, so the download may have ended in the meantime; the id then finds
// nothing. The dialog has precedence: with it, the decision's path is only a proposal, and without
// it the path is the destination. With neither, the suggested name goes into the download folder.
void Go(uint64_t id, const DownloadDecision& decision) {
  Pending* pending = Find(id);
  if (!pending) return;
  if (decision.showDialog) return ShowDialog(pending, decision.path);
  if (!decision.path.empty()) return Save(pending, decision.path);
  gchar* path =
      g_build_filename(DownloadFolder().c_str(), pending->info.suggestedName.c_str(), nullptr);
  const std::string where = path;
  g_free(path);
  Save(pending, where);
}

void Decided(uint64_t id, const DownloadDecision& decision) {
  Pending* pending = Find(id);
  if (!pending) return;
  if (decision.cancel) {
    // The core tells the client; only WebKit's transfer is left to stop.
    pending->page = nullptr;
    return Abort(pending);
  }
  // A later task: a handler that answers inside OnBeforeDownload does so
  // before the download it is told of the end of exists.
  CurrentEngine()->Post([id, decision] { Go(id, decision); });
}

// The bytes (or WebKit's response) are there: the client decides.
void Ask(Pending* pending) {
  // The id is copied because the client may cancel during the call below, which frees `pending`.
  // That is also why the entry is looked up again before the page is stored.
  const uint64_t id = pending->id;
  CefRefPtr<PageDownload> page = EngineDownloadStarted(
      *pending->browser, pending->info, [id](DownloadDecision decision) { Decided(id, decision); });
  if (Pending* still = Find(id)) {
    still->page = page;
    if (page) {
      page->SetCancelHook([id] {
        if (Pending* live = Find(id)) {
          // The cancel came from the page's side, so Abort must not report it back. A hook called
          // after the end finds no entry.
          live->page = nullptr;
          Abort(live);
        }
      });
    }
  }
}

gboolean OnDecideDestination(WebKitDownload* transfer, gchar* suggested, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitURIResponse* response = webkit_download_get_response(transfer);
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
  pending->info.suggestedName =
      SuggestedDownloadName(pending->info.url, suggested ? suggested : "");
  pending->info.mimeType = mime ? mime : "";
  // A length of 0 means WebKit does not know the size, which is passed on as -1; a known 2048
  // stays 2048.
  pending->info.totalBytes = length > 0 ? static_cast<int64_t>(length) : -1;
  // The destination is set later, once the client (and the player) decided.
  Ask(pending);
  return TRUE;
}

// Reports the failure but keeps the entry: WebKit sends "finished" after "failed", and OnFinished
// ends it there. A cancel by the user is not logged as an error.
void OnFailed(WebKitDownload* /*transfer*/, GError* error, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const bool byUser =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!pending->failed && !byUser) {
    std::fprintf(stderr, "runtime: the download of %s failed: %s\n", pending->info.url.c_str(),
                 error ? error->message : "unknown error");
  }
  pending->failed = true;
  if (pending->page) pending->page->Canceled();
}

void OnFinished(WebKitDownload* transfer, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (!pending->failed && pending->page) {
    const char* destination = webkit_download_get_destination(transfer);
    const std::string path = destination ? destination : "";
    Say("download saved " + path);
    pending->page->Finished(
        path, static_cast<int64_t>(webkit_download_get_received_data_length(transfer)));
  }
  // Runs after a failure as well, and closes a dialog that is still open.
  End(pending);
}

void OnDownloadStarted(WebKitWebContext* /*context*/, WebKitDownload* transfer, gpointer /*data*/) {
  CEF_REQUIRE_UI_THREAD();
  WebKitGtkView* view = WebKitGtkView::FromWebView(webkit_download_get_web_view(transfer));
  if (!view || !view->Alive()) {
    webkit_download_cancel(transfer);
    return;
  }
  static uint64_t nextId = 1;
  auto owned = std::make_unique<Pending>();
  Pending* pending = owned.get();
  // Ids are not reused, so a late closure cannot hit a newer download.
  pending->id = nextId++;
  pending->browser = &view->Browser();
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(transfer));
  pending->info.url = uri ? uri : "";
  Live()[pending->id] = std::move(owned);
  if (!EngineHasSchemeHandler(pending->info.url)) {
    pending->transfer = WEBKIT_DOWNLOAD(g_object_ref(transfer));
    g_signal_connect(transfer, "decide-destination", G_CALLBACK(OnDecideDestination), pending);
    g_signal_connect(transfer, "failed", G_CALLBACK(OnFailed), pending);
    g_signal_connect(transfer, "finished", G_CALLBACK(OnFinished), pending);
    return;
  }
  // The runtime's own scheme: its factory answers, as for the page's requests.
  webkit_download_cancel(transfer);
  const uint64_t id = pending->id;
  // A reference of its own: the entry could end before the call below returns, and the browser is
  // needed throughout it.
  CefRefPtr<BrowserImpl> browser = pending->browser;
  EngineRequestResource(browser.get(), browser->GetMainFrame(), pending->info.url, "GET",
                        [id](ResourceReply reply) {
                          Pending* live = Find(id);
                          if (!live) return;
                          if (!reply.handled || reply.status != 200) {
                            std::fprintf(stderr, "runtime: the download of %s failed: status %d\n",
                                         live->info.url.c_str(), reply.status);
                            // Ask has not run, so there is no page to tell; the entry just goes.
                            return End(live);
                          }
                          live->bytes = std::move(reply.body);
                          live->info.suggestedName = SuggestedDownloadName(live->info.url, "");
                          live->info.mimeType = reply.mimeType;
                          live->info.totalBytes = static_cast<int64_t>(live->bytes.size());
                          Ask(live);
                        });
}

}  // namespace

// To be called once for a context: a second connection would handle each of its downloads twice.
// The handler needs no data, as it finds the view through the download's web view.
void Watch(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

// Compares the prefix byte for byte: "data:text/plain,hi" counts, "DATA:text/plain,hi" does not.
bool IsPageContent(const std::string& url) {
  return g_str_has_prefix(url.c_str(), "blob:") || g_str_has_prefix(url.c_str(), "data:");
}

}  // namespace quorel::runtime::webkitgtk::downloads
