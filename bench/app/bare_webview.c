/* The bare WebKitGTK program the start-up figure is compared with: one hidden
 * window whose web view loads a small page, drivable by WebKitWebDriver. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static WebKitWebView* on_create_view(WebKitAutomationSession* s, gpointer d) {
  (void)s; (void)d;
  return view;
}

static void on_automation(WebKitWebContext* c, WebKitAutomationSession* s, gpointer d) {
  (void)c; (void)d;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                      TRUE, NULL));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 440, 520);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_realize(win);
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, "<!doctype html><title>bare</title><p>bare</p>", "about:blank");
  gtk_main();
  return 0;
}
