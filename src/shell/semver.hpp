// Semantic Versioning 2.0.0 versions and the order in which releases count as
// newer: precedence as the standard defines it, and build metadata as a last
// tie-break between versions that are otherwise equal (none before any;
// identifiers compared like pre-release identifiers).
//
//   auto v = SemVer::parse("1.0.31-rc.1+linux");   // nothing when malformed
//   compare_versions(*a, *b) < 0                    // a is older than b
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendaro {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
  static std::optional<SemVer> parse(std::string_view text);
};

// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace quendaro
