// The yardstick: a bare WebKitGTK program that loads the same test page
// (served from disk through a custom scheme) and reports DOMContentLoaded
// the same way the shell's test program does ("READY <monotonic ms>").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Directory joined in front of each request path; set once from argv[1] in main before the view
// loads anything.
std::string g_root;

// Milliseconds on CLOCK_MONOTONIC, the clock the benchmark reads too, so a time printed here can
// be subtracted from one taken in the parent; e.g. 12 s and 500000 ns give 12000.5.
double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = g_root + webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  // The stream takes the buffer with g_free as its destroy function, so data is not freed here;
  // our own reference is dropped after finish.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, gssize(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(size), type);
  g_object_unref(stream);
}

// This API generation hands script messages over as WebKitJavascriptResult.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // Only the message "dom_ready" prints; the flush pushes the line through the pipe at once
  // instead of leaving it buffered. BARE_STAY keeps the process running after reporting, for the
  // memory measurement.
  char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (std::strcmp(s, "dom_ready") == 0) {
    std::printf("READY %.3f\n", monotonic_ms());
    std::fflush(stdout);
    if (!getenv("BARE_STAY")) gtk_main_quit();
  }
  g_free(s);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

int main(int argc, char** argv) {
  // GDK_BACKEND is always overwritten; the DMABUF switch is set only when the caller left it
  // unset.
  setenv("GDK_BACKEND", "x11", 1);
  if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  if (argc < 2) return 2;
  g_root = argv[1];
  // Only an exact "--hidden" as the second argument hides the window.
  bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The scheme is registered on the default context before the view that uses it is created.
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Just enough of a bridge for the test page's calls.
  const char* shim =
      "window.__QUENDARO__ = { label: 'main', version: '0',"
      " invoke: (c) => { window.webkit.messageHandlers.bare.postMessage(String(c)); return Promise.resolve(null); },"
      " listen: () => Promise.resolve(() => {}) };";
  // Injected at document start in the top frame, so the page finds window.__QUENDARO__ before its
  // own scripts run; invoke posts the command name to the "bare" handler and resolves null.
  WebKitUserScript* us = webkit_user_script_new(shim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  // The handler name must match messageHandlers.bare in the shim and the detail of this signal, or
  // no message arrives.
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 440, 520);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  // The view loads either way; hidden only skips showing the top-level window.
  if (!hidden) gtk_widget_show(win);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
