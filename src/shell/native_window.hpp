// Internal: one GTK window with its web view. Main thread only.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/gobject.hpp"
#include "shell/window.hpp"
#include "util/expected.hpp"

namespace quendaro {

class AppImpl;

// Copying is deleted: each object stands for one GTK toplevel, held in window_, with the view
// inside it and its signal connections in signals_.
class NativeWindow {
 public:
  // Takes the configuration by value and keeps it in config_; label() and config() read from that
  // copy.
  NativeWindow(AppImpl& app, WindowConfig config);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  // window_ holds the toplevel as a plain GtkWidget; this casts it with GTK_WINDOW for the
  // GtkWindow calls.
  GtkWindow* gtk() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return view_; }
  // Reads destroyed_, which starts false; callers can test it before using gtk() or view().
  bool destroyed() const { return destroyed_; }

  void show();
  void hide();
  void focus();
  void destroy();
  void set_size(LogicalSize size);
  void set_position(PhysicalPosition pos);
  void center();
  // Only stores the flag; any effect comes from code that reads content_protected().
  void set_content_protected(bool on) { content_protected_ = on; }
  bool content_protected() const { return content_protected_; }
  void set_title(const std::string& title);
  bool is_visible() const;
  bool is_focused() const;
  // The X11 window id of the toplevel (0 before it is realized).
  std::uint32_t x11_id() const;
  double scale() const;
  PhysicalPosition outer_position() const;
  PhysicalSize inner_size() const;
  std::string url() const;
  void eval(const std::string& script);
  // Returns Expected<void>, so a drag that cannot start comes back as an error value rather than
  // as an exception.
  Expected<void> start_dragging();
  void toggle_maximize();
  bool is_local_page() const;
  // Whether a message's key is the one the bridge of this window's own page holds.
  bool holds_bridge_key(std::string_view key) const;

 private:
  // The handlers are static so that they fit GTK's C signal signatures; each gets the data pointer
  // given at connection as its last argument.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void apply_theme_variant(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData*,
                                    guint info, guint time, gpointer self);
  void refused(WebKitNavigationAction* action) const;
  void refused_drop(GdkDragContext* context) const;
  void add_bridge_script();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void emit(WindowEvent e);
  void fix_size(int width, int height);

  // This is a reference, so the window must not outlive the AppImpl it was built with.
  AppImpl& app_;
  WindowConfig config_;
  GRef<GtkWidget> window_;
  GRef<WebKitUserContentManager> ucm_;
  WebKitWebView* view_ = nullptr;  // owned by window_ (container child)
  std::vector<SignalConnection> signals_;
  bool destroyed_ = false;
  bool content_protected_ = false;
  std::string bridge_key_;
  // Both stay empty until a first position or size is stored.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
};

// The page bridge script for a window, injected at document start.
// `key` goes along with every message, so the back end knows it came from there.
std::string page_bridge_script(const std::string& label, const std::string& version, const std::string& key);

}  // namespace quendaro
