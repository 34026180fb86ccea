// The back-end half of the page bridge: invokes, shell operations, events.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "shell/app_impl.hpp"

namespace quendaro {
namespace {

// The engine's reply object and the script context its values belong to.
// Both are only touched on the main thread: the box is made there, and its
// last owner releases it there (posting the release when it is elsewhere).
struct ReplyBox {
  WebKitScriptMessageReply* reply;
  GRef<JSCContext> ctx;
};

std::shared_ptr<ReplyBox> make_reply_box(AppImpl& app, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto release = [&app](ReplyBox* box) {
    auto drop = [box] {
      webkit_script_message_reply_unref(box->reply);
      delete box;
    };
    if (App::is_main_thread())
      drop();
    else
      app.post(drop);
  };
  return std::shared_ptr<ReplyBox>(new ReplyBox{webkit_script_message_reply_ref(reply), GRef<JSCContext>::retain(ctx)},
                                   release);
}

// Answers a script message exactly once, on the main thread, from any thread.
class ScriptReply final : public InvokeResponder {
 public:
  ScriptReply(AppImpl& app, WebKitScriptMessageReply* reply, JSCContext* ctx, std::string command, std::string label)
      : app_(app), box_(make_reply_box(app, reply, ctx)), command_(std::move(command)), label_(std::move(label)) {}

  ~ScriptReply() override {
    // Never leave the page's promise to settle with undefined.
    if (!answered_.exchange(true)) send(nullptr, "command " + command_ + " finished without a reply");
  }

  void resolve(std::string json_text) override {
    if (answered_.exchange(true)) return;
    auto text = std::make_shared<std::string>(std::move(json_text));
    if (text->empty()) *text = "null";
    send(text, {});
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    send(nullptr, std::move(message));
  }

 private:
  void send(std::shared_ptr<std::string> json, std::string error) {
    AppImpl* app = &app_;
    auto task = [app, box = box_, json = std::move(json), error = std::move(error), label = label_] {
      if (json) {
        std::string wire;
        if (json->size() > kInlinePayloadLimit) {
          wire = app->send_large_payload({app->window(label)}, *json);
        } else {
          wire.reserve(json->size() + 1);
          wire += 'J';
          wire += *json;
        }
        GRef<JSCValue> v = GRef<JSCValue>::adopt(jsc_value_new_string(box->ctx.get(), wire.c_str()));
        webkit_script_message_reply_return_value(box->reply, v.get());
      } else {
        webkit_script_message_reply_return_error_message(box->reply, error.c_str());
      }
    };
    if (App::is_main_thread())
      task();
    else
      app_.post(std::move(task));
  }

  AppImpl& app_;
  std::shared_ptr<ReplyBox> box_;
  std::string command_;
  std::string label_;
  std::atomic<bool> answered_{false};
};

std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

void AppImpl::handle_message(NativeWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string kind, name;
  nlohmann::json args;
  bool parsed = false;
  bool local = false;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto msg = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (msg.is_object() && msg.contains("k") && msg["k"].is_string() && msg.contains("c") && msg["c"].is_string()) {
      kind = msg["k"].get<std::string>();
      name = msg["c"].get<std::string>();
      args = msg.contains("a") ? std::move(msg["a"]) : nlohmann::json::object();
      parsed = true;
      // Only the program's own page holds the key (see add_bridge_script): the
      // window's address alone says nothing about which document sent this.
      local = msg.contains("t") && msg["t"].is_string() && w.holds_bridge_key(msg["t"].get<std::string>()) &&
              w.is_local_page();
    }
  }
  auto responder = std::make_shared<ScriptReply>(*this, reply, jsc_value_get_context(value), name, w.label());
  if (!parsed) {
    responder->reject("malformed message to the shell");
    return;
  }
  if (kind == "op") {
    handle_shell_op(w, name, args, local, responder);
    return;
  }
  if (kind != "invoke") {
    responder->reject("malformed message to the shell");
    return;
  }
  // The program's commands need no grant, but only its own pages may call them.
  if (!local) {
    responder->reject("command " + name + " not allowed from a remote page");
    return;
  }
  Invoke inv(app_, w.label(), name, std::move(args), responder);
  try {
    if (!command_handler || !command_handler(inv)) responder->reject(unknown_command_error(name));
  } catch (const std::exception& e) {
    responder->reject(e.what());
  }
}

void AppImpl::handle_shell_op(NativeWindow& w, const std::string& name, const nlohmann::json& json, bool local,
                              const std::shared_ptr<InvokeResponder>& responder) {
  std::optional<std::string> refusal;
  bool admitted = false;
  for (const auto& cap : context.capabilities) {
    auto s = cap.check(w.label(), name, local);
    if (s) {
      admitted = true;
      break;
    }
    if (!refusal) refusal = s.error();
  }
  if (!admitted) {
    responder->reject(refusal.value_or(name + " not allowed: the application grants no capabilities"));
    return;
  }
  Args args(name, json);
  const auto& id = context.identity;
  try {
    if (name == "app:version") return responder->resolve_json(id.version);
    if (name == "app:name") return responder->resolve_json(id.product_name);
    if (name == "app:identifier") return responder->resolve_json(id.identifier);
    if (name == "app:shell_version") return responder->resolve_json(kShellVersion);
    if (name == "app:supports_multiple_windows") return responder->resolve_json(true);
    if (name == "event:listen") {
      // A retained event's last payload rides on the reply (the page hands it to this listener).
      auto retained = retained_events.find(args.string("event"));
      if (retained == retained_events.end()) return responder->resolve_json(nullptr);
      return responder->resolve_json({{"retained", nlohmann::json::parse(retained->second, nullptr, false)}});
    }
    if (name == "event:unlisten") {
      (void)args.string("event");
      return responder->resolve_json(nullptr);
    }
    if (name == "event:emit") {
      app_.emit(args.string("event"), json.contains("payload") ? json["payload"].dump() : "null");
      return responder->resolve_json(nullptr);
    }
    if (name == "event:emit_to") {
      app_.emit_to(args.string("target"), args.string("event"),
                   json.contains("payload") ? json["payload"].dump() : "null");
      return responder->resolve_json(nullptr);
    }
    if (name == "window:close") {
      responder->resolve_json(nullptr);
      // Close after the reply is on its way, outside the message handler.
      post([this, label = w.label()] {
        if (NativeWindow* nw = window(label)) nw->destroy();
      });
      return;
    }
    if (name == "window:start_dragging") {
      auto s = w.start_dragging();
      return s ? responder->resolve_json(nullptr) : responder->reject(s.error());
    }
    if (name == "window:internal_toggle_maximize") {
      w.toggle_maximize();
      dispatch_window_event(w, {WindowEvent::Kind::MaximizeToggleRequested, {}, {}});
      return responder->resolve_json(nullptr);
    }
    if (name == "window:get_all_windows") return responder->resolve_json(labels());
    if (name == "window:is_visible") return responder->resolve_json(w.is_visible());
    if (name == "window:is_focused") return responder->resolve_json(w.is_focused());
    if (name == "window:is_resizable") return responder->resolve_json(w.config().resizable);
    if (name == "window:is_decorated") return responder->resolve_json(w.config().decorations);
    if (name == "window:is_always_on_top") return responder->resolve_json(w.config().always_on_top);
    if (name == "window:title") return responder->resolve_json(gtk_window_get_title(w.gtk()) ?: "");
    if (name == "window:scale_factor") return responder->resolve_json(w.scale());
    if (name == "window:inner_size" || name == "window:outer_size") {
      auto s = w.inner_size();
      return responder->resolve_json({{"width", s.width}, {"height", s.height}});
    }
    if (name == "window:inner_position" || name == "window:outer_position") {
      auto p = w.outer_position();
      return responder->resolve_json({{"x", p.x}, {"y", p.y}});
    }
  } catch (const std::exception& e) {
    return responder->reject(e.what());
  }
  responder->reject(name + " is not supported by this shell");
}

std::string AppImpl::send_large_payload(const std::vector<NativeWindow*>& targets, const std::string& payload) {
  std::vector<NativeWindow*> live;
  for (auto* w : targets)
    if (w) live.push_back(w);
  if (payload_extension_ && !live.empty()) {
    // One memfd, a descriptor of it for every page.
    // The text ends with a NUL, so that the page's side parses it in place.
    int fd = memfd_create("quendaro-payload", MFD_CLOEXEC);
    bool written = fd >= 0;
    const std::size_t whole = payload.size() + 1;  // the string's own NUL
    for (std::size_t off = 0; written && off < whole;) {
      ssize_t n = write(fd, payload.data() + off, whole - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        written = false;
      else
        off += std::size_t(n);
    }
    if (written) {
      std::uint64_t id = payloads.next_id();
      for (auto* w : live) {
        GRef<GUnixFDList> fds = GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
        g_unix_fd_list_append(fds.get(), fd, nullptr);
        WebKitUserMessage* msg = webkit_user_message_new_with_fd_list(
            "quendaro-payload", g_variant_new("(tt)", guint64(id), guint64(payload.size())), fds.get());
        webkit_web_view_send_message_to_page(w->view(), msg, nullptr, nullptr, nullptr);
      }
      close(fd);
      return std::string("P").append(std::to_string(id));
    }
    if (fd >= 0) close(fd);
  }
  auto id = payloads.put(std::make_shared<const std::string>(payload), int(live.size() ? live.size() : 1));
  // (append, not operator+: GCC 12 warns falsely about the latter here.)
  return std::string("F").append(std::to_string(id));
}

void AppImpl::deliver_event(const std::string* only_label, std::string_view event, const std::string& payload) {
  // Events carry the user's data: only the program's own pages get them.
  std::vector<NativeWindow*> targets;
  for (auto& [label, w] : windows_)
    if (!w->destroyed() && w->is_local_page() && (!only_label || label == *only_label)) targets.push_back(w.get());
  if (targets.empty()) return;
  // The document may not be the one the address names yet (or any more): it
  // checks its own origin, which its script cannot forge.
  std::string head = "location.protocol+'//'+location.host===" + js_string(kAppOrigin) +
                     "&&window.__QUENDARO__&&window.__QUENDARO__._event(" + js_string(event) + ",";
  std::string script;
  if (payload.size() > kInlinePayloadLimit) {
    script = head + "null," + nlohmann::json(send_large_payload(targets, payload)).dump() + ")";
  } else {
    // The payload becomes script text: anything but JSON must not run.
    if (!payload.empty() && !nlohmann::json::accept(payload)) {
      g_warning("event %.*s: payload is not JSON; not delivered", int(event.size()), event.data());
      return;
    }
    script.reserve(head.size() + payload.size() + 8);
    script = head;
    script += payload.empty() ? "null" : payload;
    script += ",0)";
  }
  for (auto* w : targets) w->eval(script);
}

}  // namespace quendaro
