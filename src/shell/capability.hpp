// The capability check for pages calling the shell's own operations.
//
// Operations are named "<area>:<operation>", e.g. "window:close", "event:listen".
// The shell's permission tables (shell_permission_tables()) list every area's
// named permissions ("allow-<op>", "deny-<op>") and its "default" set; a
// Capability names permissions from those tables ("core:default",
// "core:window:default", "core:window:allow-close", ...) for window label
// patterns ("*" is a wildcard) and is expanded into the set of granted operations.
//
//   Capability cap = Capability::build("main-capability", {"main", "settings"},
//                                      {"core:default", "core:window:allow-close"}).value();
//   Expected<void> s = cap.check("main", "window:close", /*local_page=*/true);
//
// check() refuses (with the shell's error text) an operation that is not granted,
// a window whose label matches no pattern, and a page that is not local.
#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace quendaro {

struct PermissionArea {
  std::string name;                      // "core:window"
  std::vector<std::string> operations;   // every operation of the area ("close", ...)
  std::vector<std::string> default_set;  // operations of its "default" permission
};

// The shell's own areas: core:app, core:event, core:image, core:menu, core:path,
// core:resources, core:tray, core:webview, core:window.
const std::vector<PermissionArea>& shell_permission_tables();

class Capability {
 public:
  static Expected<Capability> build(std::string identifier, std::vector<std::string> window_patterns,
                                    std::vector<std::string> permissions, bool local_only = true);
  Expected<void> check(std::string_view window_label, std::string_view operation, bool local_page) const;
  bool grants(std::string_view operation) const { return granted_.count(std::string(operation)) > 0; }
  const std::set<std::string>& granted() const { return granted_; }
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
  std::vector<std::string> windows_;
  std::set<std::string> granted_;  // "window:close", ...
  bool local_only_ = true;
};

bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace quendaro
