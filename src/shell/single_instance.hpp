#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gobject.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace quendaro {

// One instance per desktop session: the first process owns the session-bus
// name "<identifier>.SingleInstance" and serves org.SingleInstance.DBus; a
// later one calls its ExecuteCallback(argv, cwd) and ends.
class SingleInstance {
 public:
  using Callback = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

  enum class Outcome {
    First,       // this process runs
    HandedOver,  // the running instance got argv and cwd; this process should exit 0
    Failed,      // the running instance could not be reached
  };

  struct Claim {
    Outcome outcome;
    std::unique_ptr<SingleInstance> instance;  // First: serves later starts (null without a bus)
    std::string message;                       // Failed: the error; First: a warning or ""
  };

  // Must be called on the main thread: the callback runs in the main
  // context that was the thread's default at this call. Without a session
  // bus the outcome is First with no instance and a warning.
  static Claim claim(const std::string& identifier, const std::vector<std::string>& argv, const std::string& cwd,
                     Callback callback);

  // Hands argv and cwd to a running instance without claiming the name; false
  // when none runs or it cannot be reached. Needs nothing but the bus, so a
  // launcher can try it before loading anything heavier.
  static bool hand_over(const std::string& identifier, const std::vector<std::string>& argv, const std::string& cwd);

  // claim() for main(): a second process exits 0 after handing over and 1
  // (message on stderr) when it cannot reach the first; a missing bus is
  // reported on stderr and the program runs on.
  static std::unique_ptr<SingleInstance> ensure(const std::string& identifier, int argc, char** argv,
                                                Callback callback);

  static std::string bus_name(const std::string& identifier) { return identifier + ".SingleInstance"; }
  static constexpr const char* kObjectPath = "/org/SingleInstance/DBus";
  static constexpr const char* kInterface = "org.SingleInstance.DBus";

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  GRef<GDBusConnection> connection_;
  unsigned registration_ = 0;
  std::string name_;
  Callback callback_;
};

}  // namespace quendaro
