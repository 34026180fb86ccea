/*
 * Splits off the text after the first '+' as build identifiers and the text after the first '-' as
 * pre-release identifiers, then reads the rest as exactly three numbers without leading zeros.
 * compare_versions orders major, minor and patch numerically, puts a pre-release below its
 * release, and only then looks at build metadata.
 */
#include "shell/semver.hpp"

#include <charconv>

namespace quendaro {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return !s.empty();
}

std::optional<unsigned long long> number(std::string_view s) {
  // Rejects leading zeros ("01") but keeps "0"; a value too large for unsigned long long, such as
  // 99999999999999999999, makes from_chars fail and yields nothing.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An empty part fails identifier_chars, so "rc..1", a leading dot and a trailing dot all fail;
// numeric_without_zeros is set for pre-release, where "01" is refused, and unset for build
// metadata, where it is allowed.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_zeros) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    auto dot = s.find('.', i);
    auto part = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (!identifier_chars(part)) return std::nullopt;
    if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    i = dot + 1;
  }
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Digits only: the longer number (ignoring leading zeros) is the larger.
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Identifier lists by the standard's pre-release rules: numeric ones by
// value and below alphanumeric ones, those in ASCII order, a prefix first.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c;
    if (na && nb)
      c = compare_numbers(a[i], b[i]);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int three_way(unsigned long long a, unsigned long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // '+' is split off first because build metadata may itself hold '-': "1.0.0+a-b" keeps "a-b" as
  // build metadata, not as a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first '-' starts the pre-release, so "1.0.0-x-y.2" has the identifiers "x-y" and "2".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1)), minor = number(text.substr(d1 + 1, d2 - d1 - 1)),
       patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release ranks below the same version without one: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  // Here the direction flips: no build metadata sorts before any, so 1.0.0 < 1.0.0+linux.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

}  // namespace quendaro
