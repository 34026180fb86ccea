/* The bare WebKitGTK program the start-up figure is compared with: one hidden
 * window whose web view loads the same web interface (ui/dist, given as the
 * first argument) through a custom scheme, drivable by WebKitWebDriver.
 * With "--show" as second argument the window is shown at once. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Serves files under a root directory to a single web view through the "bare" scheme, puts a stub
   bridge object into the page before the page's own scripts run, and lets WebKitWebDriver drive
   that view. main sets up the context and registers serve, allows automation, and hooks
   automation-started. That handler names the application and hands the same view to every
   create-web-view request. view and root are set once in main before the load; serve and
   on_create_view only read them. */
static WebKitWebView* view;
static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  /* The request path is appended to root as it is, so root "ui/dist" and path "/index.html" give
     "ui/dist/index.html". */
  gchar* path = g_strconcat(root, webkit_uri_scheme_request_get_path(request), NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &bytes, &size, NULL)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  } else {
    /* Only the suffix picks the type, so any other file, a .png for example, is sent as text/html. */
    const char* type = g_str_has_suffix(path, ".js")    ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                       : g_str_has_suffix(path, ".svg") ? "image/svg+xml"
                                                        : "text/html";
    /* The stream takes ownership of bytes and frees them with g_free, so bytes is not freed here. */
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
  }
  g_free(path);
}

static WebKitWebView* on_create_view(WebKitAutomationSession* s, gpointer d) {
  (void)s;
  (void)d;
  /* Every automation session gets this one existing view; no new view is ever made. */
  return view;
}

static void on_automation(WebKitWebContext* c, WebKitAutomationSession* s, gpointer d) {
  (void)c;
  (void)d;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  root = argv[1];
  setenv("GDK_BACKEND", "x11", 1);
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, NULL, NULL);
  /* Without this, WebKitWebDriver cannot open a session on this context. */
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), NULL);
  /* Just enough of a bridge for the page's calls: every invoke answers null. */
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  /* Injected at document start in the top frame, so the page finds window.__QUENDARO__ before any
     of its own scripts run. */
  WebKitUserScript* shim = webkit_user_script_new(
      "window.__QUENDARO__ = { label: 'main', version: '0', invoke: () => Promise.resolve(null),"
      " listen: () => Promise.resolve(() => {}), closeWindow: () => Promise.resolve(),"
      " convertFileSrc: (p, s) => s + '://localhost/' + p, shellOp: () => Promise.resolve(null) };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, shim);
  webkit_user_script_unref(shim);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                      "is-controlled-by-automation", TRUE, NULL));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 440, 520);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  /* The window is realized but stays hidden unless --show is given, so the page loads in a hidden
     window. */
  gtk_widget_realize(win);
  gtk_widget_show(GTK_WIDGET(view));
  if (argc > 2 && g_str_equal(argv[2], "--show")) gtk_widget_show(win);
  /* A close request on the view ends gtk_main, and main then returns 0. */
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  if (argc > 2 && g_strcmp0(argv[2], "--show") == 0) gtk_widget_show(win);
  gtk_main();
  return 0;
}
