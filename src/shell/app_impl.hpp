// Internal: the state behind App, shared by the shell's .cpp files.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/app.hpp"
#include "shell/color_scheme.hpp"
#include "shell/gobject.hpp"
#include "shell/native_window.hpp"
#include "shell/payload_store.hpp"

namespace quendaro {

// Page payloads above this size travel through the payload store and a
// fetch() instead of inline script or script-message values.
inline constexpr std::size_t kInlinePayloadLimit = 64 * 1024;
inline constexpr const char* kShellVersion = "1.0.0";

// Engine settings for the program's own local pages (web_memory.cpp).
GRef<WebKitWebContext> make_web_context(WebKitWebsiteDataManager* data_manager);
void tune_web_view(WebKitWebView* view);

class AppImpl {
 public:
  AppImpl();
  ~AppImpl();
  App& app() { return app_; }

  // Builder settings.
  std::vector<std::pair<std::string, FacilitySetup>> facilities;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  SetupHook setup_hook;
  WindowEventHandler window_event_handler;
  CommandHandler command_handler;

  int run(AppContext context);

  AppContext context;
  AsyncRuntime runtime;
  PayloadStore payloads;

  // Main thread only.
  NativeWindow* window(std::string_view label);
  NativeWindow* window_for_view(WebKitWebView* view);
  Expected<void> create_window(const WindowConfig& config);
  void forget_window(NativeWindow* w);  // called when its GTK window is destroyed
  void dispatch_window_event(NativeWindow& w, const WindowEvent& e);
  void handle_message(NativeWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // Hands a large payload to the pages; returns its reference for the page
  // script: "P<id>" (pushed through the web process extension) or "F<id>"
  // (to fetch from the payload store).
  std::string send_large_payload(const std::vector<NativeWindow*>& targets, const std::string& payload);
  void deliver_event(const std::string* only_label, std::string_view event, const std::string& payload);
  // The last payload of each event sent by App::emit_retained; main thread only.
  std::map<std::string, std::string, std::less<>> retained_events;
  std::string page_url(const std::string& url) const;
  WebKitWebContext* web_context() const { return web_context_.get(); }
  // Sent with every answer of the program's own schemes; made with the web
  // context, when the schemes are known.
  const std::string& page_policy() const { return page_policy_; }
  bool automation() const { return automation_; }
  std::vector<std::string> labels();
  void end_loop(int code);

  // Any thread.
  bool has_window(std::string_view label);
  void post(std::function<void()> task);
  std::thread::id main_thread;

  // In-process listeners and state.
  std::mutex listeners_mu;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<EventListener>>> listeners;
  ListenerId next_listener = 1;
  std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::string> argv;
  std::string exe_path;

 private:
  void init_web_context();
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void handle_shell_op(NativeWindow& w, const std::string& name, const nlohmann::json& args, bool local,
                       const std::shared_ptr<InvokeResponder>& responder);
  void start_automation();

  App app_{this};
  GRef<WebKitWebContext> web_context_;
  std::string page_policy_;
  std::unique_ptr<ColorSchemePortal> color_scheme_;
  std::vector<SignalConnection> context_signals_;
  std::mutex labels_mu_;
  std::set<std::string, std::less<>> labels_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool automation_ = false;
  bool payload_extension_ = false;
};

}  // namespace quendaro
