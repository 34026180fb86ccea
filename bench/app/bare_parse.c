/* The reference for the hidden page's cost of a list update: a bare WebKitGTK
 * program whose hidden web view holds a JSON text (the file given as first
 * argument, fetched once through a custom scheme) and JSON.parses it, keeping
 * the result as a page keeps its list, COUNT times, INTERVAL ms apart.
 * Prints "ready" once the text is in the page and "done" after the last
 * parse; the parses start on SIGUSR1, so the caller can let the page settle
 * first. The web process's CPU in between is the figure. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><meta charset=utf-8><body><script>"
    "fetch('/list.json').then((r) => r.text()).then((t) => { window.listText = t; document.title = 'ready'; });"
    "</script>";

static WebKitWebView* view;
static const char* list_path;
static int remaining;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* bytes = NULL;
  gsize size = 0;
  const char* type = "text/html";
  if (g_strcmp0(path, "/list.json") == 0) {
    type = "application/json";
    if (!g_file_get_contents(list_path, &bytes, &size, NULL)) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
  } else {
    bytes = g_strdup(kPage);
    size = sizeof kPage - 1;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
}

static gboolean say_done(gpointer data) {
  (void)data;
  puts("done");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean parse_once(gpointer data) {
  (void)data;
  webkit_web_view_evaluate_javascript(view, "window.kept = JSON.parse(window.listText); undefined", -1, NULL, NULL,
                                      NULL, NULL, NULL);
  if (--remaining > 0) return G_SOURCE_CONTINUE;
  /* The last evaluation has run once a later one answers. */
  webkit_web_view_evaluate_javascript(view, "0", -1, NULL, NULL, NULL, NULL, NULL);
  g_timeout_add(200, say_done, NULL);
  return G_SOURCE_REMOVE;
}

static gboolean start(gpointer data) {
  g_timeout_add(GPOINTER_TO_UINT(data), parse_once, NULL);
  return G_SOURCE_REMOVE;
}

static void on_title(GObject* object, GParamSpec* spec, gpointer data) {
  (void)object;
  (void)spec;
  static gboolean ready;
  if (ready || g_strcmp0(webkit_web_view_get_title(view), "ready") != 0 || remaining <= 0) return;
  ready = TRUE;
  g_unix_signal_add(SIGUSR1, start, data);
  puts("ready");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  list_path = argv[1];
  remaining = atoi(argv[2]);
  const guint interval = (guint)atoi(argv[3]);
  setenv("GDK_BACKEND", "x11", 1);
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, NULL, NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 440, 520);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_realize(win);
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), GUINT_TO_POINTER(interval));
  webkit_web_view_load_uri(view, "bare://localhost/");
  gtk_main();
  return 0;
}
