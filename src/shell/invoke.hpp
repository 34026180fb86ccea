// The invoke bridge as the command handler sees it.
//
// Every invoke from a page reaches the command handler as an Invoke:
//
//   bool dispatch(Invoke& inv) {
//     if (inv.command() == "delete_clip") {
//       std::uint64_t id = inv.args().u64("id");  // throws ArgError: answered for you
//       inv.resolve_json(nullptr);                  // null reply
//       return true;
//     }
//     return false;  // not handled: the shell answers its unknown-command error
//   }
//
// Replies are JSON text (resolve) or an error text (reject). Each invoke is
// answered exactly once: later answers are ignored, and an invoke whose last
// Invoke/InvokeResponder copy is dropped unanswered is rejected with an error.
// Answers may come from any thread (async commands keep `inv.responder()`).
// An ArgError or other std::exception thrown out of the handler rejects the
// invoke with its text.
#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quendaro {

class App;

// The shell's standard error for a missing or wrongly typed argument:
//   invalid args `id` for command `delete_clip`: invalid type: string "7", expected u64
//   invalid args `id` for command `delete_clip`: command delete_clip missing required key id
class ArgError : public std::runtime_error {
 public:
  ArgError(std::string_view key, std::string_view command, std::string_view reason);
};

// The shell's error for an invoke no handler takes: "command <name> not found".
std::string unknown_command_error(std::string_view command);

// Typed reading of a command's arguments (a JSON object).
class Args {
 public:
  Args(std::string command, nlohmann::json args) : command_(std::move(command)), json_(std::move(args)) {}
  // A whole number 0 ..= 18446744073709551615; strings, negatives, fractions
  // and larger numbers are refused.
  std::uint64_t u64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  // Absent or null -> nothing; otherwise a string is required.
  std::optional<std::string> optional_string(std::string_view key) const;
  // Any JSON value (required).
  const nlohmann::json& value(std::string_view key) const;
  // A JSON object (required).
  const nlohmann::json& object(std::string_view key) const;
  const nlohmann::json& json() const { return json_; }

 private:
  const nlohmann::json& require(std::string_view key) const;
  std::string command_;
  nlohmann::json json_;
};

// Answers one invoke, exactly once, from any thread.
class InvokeResponder {
 public:
  virtual ~InvokeResponder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
  void resolve_json(const nlohmann::json& value) { resolve(value.dump()); }
};

class Invoke {
 public:
  Invoke(App& app, std::string window_label, std::string command, nlohmann::json args,
         std::shared_ptr<InvokeResponder> responder)
      : app_(app),
        window_(std::move(window_label)),
        args_(command, std::move(args)),
        command_(std::move(command)),
        responder_(std::move(responder)) {}
  App& app() const { return app_; }
  const std::string& window() const { return window_; }  // label of the calling window
  const std::string& command() const { return command_; }
  const Args& args() const { return args_; }
  void resolve(std::string json_text) const { responder_->resolve(std::move(json_text)); }
  void resolve_json(const nlohmann::json& value) const { responder_->resolve_json(value); }
  void reject(std::string message) const { responder_->reject(std::move(message)); }
  // Keep this to answer later (another thread, an async task).
  std::shared_ptr<InvokeResponder> responder() const { return responder_; }

 private:
  App& app_;
  std::string window_;
  Args args_;
  std::string command_;
  std::shared_ptr<InvokeResponder> responder_;
};

// Returns whether the handler took the invoke.
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace quendaro
