/* The least a WebKitGTK program does to show the game's kind of page: one
 * window, one page served from the custom scheme client://myapp/ out of a
 * folder, and script messages answered with a fixed reply. The benchmarks
 * measure the program against it.
 *
 *   RawWebKit <folder> [page]    (page: index.html unless given)
 *
 * A page reaches it with
 *   window.webkit.messageHandlers.quorel.postMessage(text) -> Promise("ok")
 * and each message is written to standard error as "RawWebKit message <text>".
 * The program ends when the page's window closes. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* folder;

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
  const char* type = g_str_has_suffix(file, ".css") ? "text/css" : "text/html";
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
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(js), "ok");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void closed(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: RawWebKit <folder> [page]\n");
    return 2;
  }
  folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "client", serve, NULL, NULL);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::quorel", G_CALLBACK(message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quorel", NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "close", G_CALLBACK(closed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gchar* start = g_strconcat("client://myapp/", argc > 2 ? argv[2] : "index.html", NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start);
  g_free(start);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
