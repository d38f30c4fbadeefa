/* The least a WebKitGTK program does to show the game's kind of page: one
 * window, one page served from the custom scheme client://myapp/ out of a
 * folder, and script messages answered with a fixed reply. The benchmarks
 * measure the program against it.
 *
 *   RawWebKit [--world NAME] <folder> [page [storage-folder]]
 *                                               (page: index.html unless given)
 *
 * A page reaches it with
 *   window.webkit.messageHandlers.quorel.postMessage(text) -> Promise("ok")
 * and each message is written to standard error as "RawWebKit message <text>".
 * With --world the handler lives in the isolated script world NAME instead,
 * as the program's page bridge keeps its own, and a script run first in that
 * world of every frame relays for the page: the page dispatches the text on
 * window as a CustomEvent "raw-to-bridge" (detail: the text), and the reply
 * comes back as a CustomEvent "raw-to-page" (detail: the reply), in the order
 * the messages went. So a page pays the engine's cost of an isolated world, two
 * events across the worlds per message, and nothing of the program's.
 * With a storage folder, three messages do the least work the program's
 * storage commands must do, so the value benchmarks have a baseline:
 *   "StorageGet KEY"        stat, open, read and close the file storeKEY;
 *                           the reply is the text after its first line feed
 *   "StorageSet KEY VALUE"  write "KEY\nVALUE" to a new file, fsync it, rename
 *                           it over storeKEY and fsync the folder, as the
 *                           program's safe write does; the reply is ""
 *   "Echo TEXT"             the reply is TEXT (a value's way there and back)
 * A key holding '/' names no file (the reply is "").
 * The program ends when the page's window closes. */
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char* folder;
static const char* storage;

/* With --world: the script run first in the isolated world, which relays each
 * text from the page's world to the handler and the reply back. */
static const char relay_script[] =
    "(function () {\n"
    "  var h = window.webkit.messageHandlers.quorel;\n"
    "  var pm = h.postMessage.bind(h);\n"
    "  function tell(t) { window.dispatchEvent(new CustomEvent('raw-to-page', {detail: t})); }\n"
    "  window.addEventListener('raw-to-bridge', function (e) {\n"
    "    var d = e.detail;\n"
    "    if (typeof d !== 'string') return;\n"
    "    pm(d).then(tell, tell);\n"
    "  });\n"
    "})();\n";

/* The file of a key, or NULL for a key that would leave the folder. */
static gchar* store_path(const char* key, size_t length) {
  if (memchr(key, '/', length)) return NULL;
  gchar* name = g_strdup_printf("store%.*s", (int)length, key);
  gchar* path = g_build_filename(storage, name, NULL);
  g_free(name);
  return path;
}

/* StorageGet's work: the value after the file's first line feed ("" when none). */
static gchar* storage_get(const char* key) {
  gchar* path = store_path(key, strlen(key));
  struct stat info;
  if (!path || stat(path, &info) != 0 || info.st_size <= 0) {
    g_free(path);
    return g_strdup("");
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  g_free(path);
  if (fd < 0) return g_strdup("");
  char* bytes = g_malloc((size_t)info.st_size + 1);
  const ssize_t got = read(fd, bytes, (size_t)info.st_size);
  close(fd);
  bytes[got > 0 ? got : 0] = '\0';
  const char* feed = strchr(bytes, '\n');
  gchar* value = g_strdup(feed ? feed + 1 : "");
  g_free(bytes);
  return value;
}

/* StorageSet's work: "KEY VALUE" written as KEY, a line feed, VALUE. */
static void storage_set(const char* argument) {
  const char* blank = strchr(argument, ' ');
  if (!blank) return;
  gchar* path = store_path(argument, (size_t)(blank - argument));
  if (!path) return;
  /* The program's safe write: a temporary file, synced, renamed over the old
   * one, and the folder synced. */
  gchar* temporary = g_strconcat(path, ".tmp", NULL);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_free(temporary);
    g_free(path);
    return;
  }
  const size_t keyLength = (size_t)(blank - argument);
  const size_t valueLength = strlen(blank + 1);
  gchar* content = g_malloc(keyLength + 1 + valueLength);
  memcpy(content, argument, keyLength);
  content[keyLength] = '\n';
  memcpy(content + keyLength + 1, blank + 1, valueLength);
  if (write(fd, content, keyLength + 1 + valueLength) < 0 || fsync(fd) != 0) {
    perror("RawWebKit StorageSet");
  }
  g_free(content);
  close(fd);
  if (rename(temporary, path) != 0) perror("RawWebKit StorageSet");
  const int folder = open(storage, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  g_free(temporary);
  g_free(path);
}

/* The reply to a message: what the storage messages answer, else "ok". */
static gchar* reply_to(const char* text) {
  if (storage && g_str_has_prefix(text, "StorageGet ")) return storage_get(text + 11);
  if (storage && g_str_has_prefix(text, "StorageSet ")) {
    storage_set(text + 11);
    return g_strdup("");
  }
  if (storage && g_str_has_prefix(text, "Echo ")) return g_strdup(text + 5);
  return g_strdup("ok");
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  /* For "client://myapp/name" the path is "/name". */
  gchar* file = g_build_filename(folder, path && path[0] == '/' ? path + 1 : "", NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* type = g_str_has_suffix(file, ".css")  ? "text/css"
                     : g_str_has_suffix(file, ".js") ? "text/javascript"
                                                     : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
  g_free(file);
}

static gboolean message(WebKitUserContentManager* manager, JSCValue* js,
                        WebKitScriptMessageReply* reply, gpointer unused) {
  (void)manager;
  (void)unused;
  gchar* text = jsc_value_to_string(js);
  fprintf(stderr, "RawWebKit message %s\n", text);
  gchar* response = reply_to(text);
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(js), response);
  g_free(response);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void closed(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  /* The isolated world's name (--world), NULL for the page's own world. */
  const char* world = NULL;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--world") == 0) {
    world = argc > 2 && argv[2][0] ? argv[2] : NULL;
    first = 3;
  }
  if (argc <= first || (first == 3 && !world)) {
    fprintf(stderr,
            "usage: RawWebKit [--world NAME] <folder> [page [storage-folder]]\n"
            "  --world NAME  the message handler lives in the isolated script world NAME;\n"
            "                the page posts through CustomEvents that a script there relays\n");
    return 2;
  }
  folder = argv[first];
  const char* page = argc > first + 1 ? argv[first + 1] : "index.html";
  storage = argc > first + 2 ? argv[first + 2] : NULL;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "client", serve, NULL, NULL);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::quorel", G_CALLBACK(message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quorel", world);
  if (world) {
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, NULL, NULL);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "close", G_CALLBACK(closed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gchar* start = g_strconcat("client://myapp/", page, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start);
  g_free(start);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
