#pragma once
#include <string>
#include <vector>

#include "util/expected.hpp"

namespace quendaro {

// Starts the program at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop (else ~/.config/autostart).
// Every operation returns an error text on failure.
class LoginItem {
 public:
  // `name` names the entry's file; `display_name` (else `name`) is what the
  // desktop shows in its list of start-up programs.
  LoginItem(std::string name, std::string program, std::vector<std::string> args = {}, std::string display_name = {});

  Expected<void> enable() const;
  Expected<void> disable() const;
  // An entry that the desktop was told to skip (Hidden=true,
  // X-GNOME-Autostart-enabled=false) counts as not enabled.
  Expected<bool> is_enabled() const;

  // The entry's path; an error when no configuration folder can be resolved.
  Expected<std::string> entry_path() const;
  // The Exec value (as written in the file) for the program and arguments.
  std::string exec_line() const;

  // The running executable's absolute path (/proc/self/exe), or "" if unknown.
  static std::string current_executable();

 private:
  std::string name_;
  std::string display_name_;
  std::string program_;
  std::vector<std::string> args_;
};

}  // namespace quendaro
