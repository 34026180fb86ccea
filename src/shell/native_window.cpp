#include "shell/native_window.hpp"

#include <gdk/gdkx.h>

#include <sys/random.h>

#include <algorithm>
#include <cmath>

#include "shell/app_impl.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace quendaro {

NativeWindow::NativeWindow(AppImpl& app, WindowConfig config) : app_(app), config_(std::move(config)) {
  window_ = GRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = gtk();
  gtk_window_set_title(win, config_.title.c_str());
  content_protected_ = config_.content_protected;

  const auto& icon = app_.context.icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(win, pixbuf.get());
  }

  if (config_.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get())))
      gtk_widget_set_visual(window_.get(), visual);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    signals_.emplace_back(window_.get(), "draw", G_CALLBACK(on_draw), this);
  }
  gtk_window_set_decorated(win, config_.decorations);
  gtk_window_set_resizable(win, config_.resizable);
  gtk_window_set_keep_above(win, config_.always_on_top);
  if (config_.visible_on_all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, config_.focus);

  ucm_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_bridge_script();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_.get(), "quendaro", nullptr);
  signals_.emplace_back(ucm_.get(), "script-message-with-reply-received::quendaro", G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager",
                                       ucm_.get(), "is-controlled-by-automation", app_.automation() ? TRUE : FALSE,
                                       nullptr));
  tune_web_view(view_);
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  signals_.emplace_back(view_, "close", G_CALLBACK(on_view_close), this);
  signals_.emplace_back(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  signals_.emplace_back(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  signals_.emplace_back(view_, "create", G_CALLBACK(on_create), this);
  // Ahead of the engine's own drag handling, which these stop.
  signals_.emplace_back(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  signals_.emplace_back(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  signals_.emplace_back(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

  gtk_window_set_default_size(win, int(std::lround(config_.width)), int(std::lround(config_.height)));
  if (!config_.resizable) fix_size(int(std::lround(config_.width)), int(std::lround(config_.height)));
  if (config_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  signals_.emplace_back(window_.get(), "realize", G_CALLBACK(on_realize), this);
  signals_.emplace_back(window_.get(), "map", G_CALLBACK(apply_theme_variant), this, G_CONNECT_AFTER);
  signals_.emplace_back(window_.get(), "style-updated", G_CALLBACK(apply_theme_variant), this, G_CONNECT_AFTER);
  signals_.emplace_back(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  signals_.emplace_back(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  signals_.emplace_back(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  signals_.emplace_back(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  signals_.emplace_back(window_.get(), "destroy", G_CALLBACK(on_destroy), this);

  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_.get());
  webkit_web_view_load_uri(view_, app_.page_url(config_.url).c_str());
  if (config_.visible) show();
}

NativeWindow::~NativeWindow() {
  signals_.clear();
  if (!destroyed_ && window_) gtk_widget_destroy(window_.get());
}

// The bridge goes only into documents of the program's own origin, and only
// into the top frame: the engine matches each document's address against the
// allow list before it runs the script. The key it carries is how a message
// proves it comes from such a document, since the engine does not tell us the
// sending frame: other frames, or a page that replaced ours, cannot read it.
void NativeWindow::add_bridge_script() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) g_error("no random bytes for the page bridge");
  static const char* hex = "0123456789abcdef";
  bridge_key_.clear();
  for (unsigned char b : bytes) {
    bridge_key_ += hex[b >> 4];
    bridge_key_ += hex[b & 15];
  }
  std::string script = page_bridge_script(config_.label, app_.context.identity.version, bridge_key_);
  const std::string own_pages = std::string(kAppOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm_.get(), us);
  webkit_user_script_unref(us);
}

bool NativeWindow::holds_bridge_key(std::string_view key) const { return !key.empty() && key == bridge_key_; }

// A window of ours shows its own page and nothing else: a dropped link, a
// script or a link click must not put a remote page in it (nor open one in a
// new window), in the top frame or in a subframe.
gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer p) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_address(uri)) return FALSE;
  static_cast<NativeWindow*>(p)->refused(action);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open asks for a view here, with no policy decision first.
GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  static_cast<NativeWindow*>(p)->refused(action);
  return nullptr;
}

namespace {

// Addresses and target names come from other programs: the log gets the
// start of one, enough to tell what it was (the log writer escapes controls).
constexpr std::size_t kLoggedChars = 200;

std::string cut_for_log(std::string_view text) {
  const std::size_t keep =
      is_valid_utf8(text) ? utf8_prefix_bytes(text, kLoggedChars) : std::min(text.size(), kLoggedChars);
  if (keep == text.size()) return std::string(text);
  return std::string(text.substr(0, keep)) + "...";
}

// The targets the engine loads a dropped item from: a javascript: link among
// them runs in our own page without any navigation decision, and another
// link would replace the page.
bool offers_link(GdkDragContext* context) {
  static const GdkAtom links[] = {gdk_atom_intern_static_string("text/uri-list"),
                                  gdk_atom_intern_static_string("_NETSCAPE_URL"),
                                  gdk_atom_intern_static_string("text/x-moz-url")};
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    for (GdkAtom link : links)
      if (GDK_POINTER_TO_ATOM(t->data) == link) return true;
  return false;
}

}  // namespace

void NativeWindow::refused(WebKitNavigationAction* action) const {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  write_log_line("window \"" + label() + "\": refused to open " + (uri ? cut_for_log(uri) : std::string("(none)")));
}

// A drag that offers a link is refused whole, over any part of the page: the
// engine would load the link wherever no element takes the drop. Plain text
// still reaches the engine, so it can be dropped into a text field.
gboolean NativeWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  if (!offers_link(context)) return FALSE;
  gdk_drag_status(context, GdkDragAction(0), time);
  static_cast<NativeWindow*>(p)->refused_drop(context);
  return TRUE;
}

// Some sources drop even where the last answer was "no".
gboolean NativeWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  if (!offers_link(context)) return FALSE;
  static_cast<NativeWindow*>(p)->refused_drop(context);
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void NativeWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*,
                                         guint, guint, gpointer) {
  if (offers_link(context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// One line for each drag, however often it moves over the window.
void NativeWindow::refused_drop(GdkDragContext* context) const {
  static const GQuark logged = g_quark_from_static_string("quendaro-refused-drop");
  if (g_object_get_qdata(G_OBJECT(context), logged)) return;
  g_object_set_qdata(G_OBJECT(context), logged, GINT_TO_POINTER(1));
  std::string targets;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    if (!targets.empty()) targets += ", ";
    targets += name ? name : "?";
    g_free(name);
  }
  write_log_line("window \"" + label() + "\": refused a link drop (" + cut_for_log(targets) + ")");
}

void NativeWindow::on_realize(GtkWidget* widget, gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  GdkWindow* gdkwin = gtk_widget_get_window(widget);
  if (!gdkwin || !GDK_IS_X11_WINDOW(gdkwin)) return;
  if (!self->config_.minimizable || !self->config_.maximizable || !self->config_.resizable || !self->config_.closable) {
    int f = GDK_FUNC_MOVE;
    if (self->config_.resizable) f |= GDK_FUNC_RESIZE;
    if (self->config_.minimizable) f |= GDK_FUNC_MINIMIZE;
    if (self->config_.maximizable && self->config_.resizable) f |= GDK_FUNC_MAXIMIZE;
    if (self->config_.closable) f |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdkwin, GdkWMFunction(f));
  }
  apply_theme_variant(widget, self);
}

// GTK writes the window's theme variant itself, from the screen-wide
// preference, after realize and whenever the style is updated (the variant
// then ends up empty); ask for ours after it each time.
void NativeWindow::apply_theme_variant(GtkWidget* widget, gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  GdkWindow* gdkwin = gtk_widget_get_window(widget);
  if (self->config_.theme == WindowTheme::Default || !gdkwin || !GDK_IS_X11_WINDOW(gdkwin)) return;
  gdk_x11_window_set_theme_variant(gdkwin,
                                   const_cast<char*>(self->config_.theme == WindowTheme::Dark ? "dark" : "light"));
}

gboolean NativeWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  // Clear to fully transparent; the web view draws the page over it.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void NativeWindow::emit(WindowEvent e) { app_.dispatch_window_event(*this, e); }

gboolean NativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<NativeWindow*>(p)->emit({WindowEvent::Kind::Focused, {}, {}});
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<NativeWindow*>(p)->emit({WindowEvent::Kind::FocusLost, {}, {}});
  return FALSE;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  PhysicalPosition pos = self->outer_position();
  if (!self->last_position_ || self->last_position_->x != pos.x || self->last_position_->y != pos.y) {
    self->last_position_ = pos;
    self->emit({WindowEvent::Kind::Moved, pos, {}});
  }
  PhysicalSize size = self->inner_size();
  if (!self->last_size_ || self->last_size_->width != size.width || self->last_size_->height != size.height) {
    self->last_size_ = size;
    self->emit({WindowEvent::Kind::Resized, pos, size});
  }
  return FALSE;
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<NativeWindow*>(p)->emit({WindowEvent::Kind::CloseRequested, {}, {}});
  return FALSE;  // let GTK destroy it
}

void NativeWindow::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  self->emit({WindowEvent::Kind::Destroyed, {}, {}});
  self->app_.forget_window(self);
}

void NativeWindow::on_view_close(WebKitWebView*, gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  // Under WebDriver closing the browsing context ends the session's program.
  if (self->app_.automation())
    self->app_.end_loop(0);
  else
    self->destroy();
}

void NativeWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  // A crashed page would leave an empty window for the rest of the run.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    g_warning("the page of window \"%s\" ended unexpectedly; reloading it", self->label().c_str());
    webkit_web_view_load_uri(view, self->app_.page_url(self->config_.url).c_str());
  }
}

gboolean NativeWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p) {
  auto* self = static_cast<NativeWindow*>(p);
  self->app_.handle_message(*self, value, reply);
  return TRUE;
}

void NativeWindow::show() {
  gtk_widget_show(window_.get());
  // A stuck/kept-above hint set while hidden is forgotten by some window managers.
  if (config_.visible_on_all_workspaces) gtk_window_stick(gtk());
  gtk_window_set_keep_above(gtk(), config_.always_on_top);
}

void NativeWindow::hide() { gtk_widget_hide(window_.get()); }

void NativeWindow::focus() {
  if (!gtk_widget_get_visible(window_.get())) return;
  // A real server time: window managers may refuse to focus on "current time"
  // from a client that has seen no user input lately.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdkwin = gtk_widget_get_window(window_.get());
  if (gdkwin && GDK_IS_X11_WINDOW(gdkwin)) time = gdk_x11_get_server_time(gdkwin);
  gtk_window_present_with_time(gtk(), time);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void NativeWindow::destroy() {
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

double NativeWindow::scale() const { return gtk_widget_get_scale_factor(window_.get()); }

void NativeWindow::set_size(LogicalSize size) {
  int w = int(std::lround(size.width)), h = int(std::lround(size.height));
  if (!config_.resizable) fix_size(w, h);
  gtk_window_resize(gtk(), w, h);
}

// GTK sizes a window that cannot be resized by its content's natural size, and
// the page reports the width it was last laid out at: asked on the web view,
// a smaller size would never shrink the window. Asked on the window itself,
// the request is the size.
void NativeWindow::fix_size(int width, int height) { gtk_widget_set_size_request(window_.get(), width, height); }

void NativeWindow::set_position(PhysicalPosition pos) {
  double s = scale();
  gtk_window_move(gtk(), int(std::lround(pos.x / s)), int(std::lround(pos.y / s)));
}

void NativeWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkWindow* gdkwin = gtk_widget_get_window(window_.get());
  GdkMonitor* monitor = gdkwin && gtk_widget_get_visible(window_.get())
                            ? gdk_display_get_monitor_at_window(display, gdkwin)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(gtk(), &w, &h);
  // The requested size wins over the current one: it may not be applied yet.
  int rw = 0, rh = 0;
  gtk_widget_get_size_request(window_.get(), &rw, &rh);
  if (rw > 0 && rh > 0) w = rw, h = rh;
  gtk_window_move(gtk(), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void NativeWindow::set_title(const std::string& title) { gtk_window_set_title(gtk(), title.c_str()); }

bool NativeWindow::is_visible() const { return gtk_widget_get_visible(window_.get()); }

bool NativeWindow::is_focused() const { return gtk_window_is_active(gtk()); }

std::uint32_t NativeWindow::x11_id() const {
  GdkWindow* gdkwin = gtk_widget_get_window(window_.get());
  return gdkwin && GDK_IS_X11_WINDOW(gdkwin) ? std::uint32_t(gdk_x11_window_get_xid(gdkwin)) : 0;
}

PhysicalPosition NativeWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(gtk(), &x, &y);
  double s = scale();
  return {std::int32_t(std::lround(x * s)), std::int32_t(std::lround(y * s))};
}

PhysicalSize NativeWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(gtk(), &w, &h);
  double s = scale();
  return {std::uint32_t(std::lround(w * s)), std::uint32_t(std::lround(h * s))};
}

std::string NativeWindow::url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

void NativeWindow::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

bool NativeWindow::is_local_page() const { return is_app_address(url()); }

Expected<void> NativeWindow::start_dragging() {
  GdkWindow* gdkwin = gtk_widget_get_window(window_.get());
  if (!gdkwin) return Unexpected{"the window is not realized"};
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window_.get()));
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(root, pointer, &x, &y, &mask);
  // The page asks after its mousedown; a click that is already over must not
  // start a move that follows the pointer without a button.
  if (!(mask & GDK_BUTTON1_MASK)) return Unexpected{"the primary button is not pressed"};
  gtk_window_begin_move_drag(gtk(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

void NativeWindow::toggle_maximize() {
  if (!config_.resizable || !config_.maximizable) return;
  if (gtk_window_is_maximized(gtk()))
    gtk_window_unmaximize(gtk());
  else
    gtk_window_maximize(gtk());
}

}  // namespace quendaro
