#include "capture/masking.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "capture/unicode_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

// RE2 runs in linear time without recursion on the input, and its \d, \b and
// \w are ASCII-only. Two things are spelled out by hand: \s (RE2's lacks the
// vertical tab) and case-insensitive letters (RE2's (?i) also folds the
// Kelvin sign into k and the long s into s).
#define WS "\\t\\n\\x0B\\f\\r "

std::unique_ptr<RE2> compile(const char* pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // Room for the DFA on multi-megabyte texts, so a search never falls back
  // to the much slower NFA.
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) std::abort();  // a fixed pattern: only a programming error gets here
  return re;
}

const RE2& private_key_pattern() {
  static const auto re = compile("-----BEGIN [A-Z ]*PRIVATE KEY-----");
  return *re;
}

const RE2& api_token_pattern() {
  static const auto re = compile(
      "\\b(?:"
      "sk-[A-Za-z0-9_-]{20,}"
      "|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}"
      "|gh[pousr]_[A-Za-z0-9]{30,}"
      "|github_pat_[A-Za-z0-9_]{30,}"
      "|glpat-[A-Za-z0-9_-]{20,}"
      "|xox[baprs]-[A-Za-z0-9-]{10,}"
      "|AKIA[A-Z0-9]{16}"
      "|AIza[A-Za-z0-9_-]{35}"
      "|eyJ[A-Za-z0-9_-]{10,}\\.eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"
      ")");
  return *re;
}

const RE2& secret_assignment_pattern() {
  static const auto re = compile(
      "(\\b[A-Za-z0-9_-]*(?:"
      "[kK][eE][yY]"
      "|[tT][oO][kK][eE][nN]"
      "|[sS][eE][cC][rR][eE][tT]"
      "|[pP][aA][sS][sS][wW](?:[oO][rR])?[dD]"
      "|[pP][wW][dD]"
      "|[pP][aA][sS][sS][pP][hH][rR][aA][sS][eE]"
      "|[cC][rR][eE][dD][eE][nN][tT][iI][aA][lL][sS]?"
      ")['\"]?[" WS "]*[=:][" WS
      "]*['\"]?)"
      "([^" WS "\"',;]{6,})");
  return *re;
}

const RE2& card_number_pattern() {
  static const auto re = compile("\\b[0-9](?:[ -]?[0-9]){12,18}\\b");
  return *re;
}

const RE2& email_pattern() {
  static const auto re = compile("^[^@" WS "]+@[^@" WS "]+\\.[A-Za-z]{2,}$");
  return *re;
}

#undef WS

// Replaces each match, left to right, by what `rewrite` returns for it; a
// match for which it returns false is kept. Returns whether anything changed.
// Only the whole match is asked of RE2: its bounds come from the DFAs alone,
// while groups would cost a slower submatch pass per match.
bool replace_matches(std::string_view text, const RE2& re,
                     const std::function<bool(std::string_view match, std::string& out)>& rewrite, std::string& out) {
  re2::StringPiece match;
  std::string replacement;
  bool changed = false;
  std::size_t pos = 0;
  std::size_t copied = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    replacement.clear();
    if (rewrite(std::string_view(match.data(), match.size()), replacement)) {
      // Masks may be longer than what they replace; leave room for that.
      if (!changed) out.reserve(text.size() + text.size() / 2);
      out.append(text.substr(copied, start - copied));
      out += replacement;
      copied = end;
      changed = true;
    }
    // None of the patterns matches the empty text, so this always advances.
    pos = end > start ? end : end + 1;
  }
  if (changed) out.append(text.substr(copied));
  return changed;
}

constexpr std::string_view BULLET = "\u2022";

// Where the value begins in a match of `secret_assignment_pattern`. The name
// holds neither "=" nor ":", and the value starts with neither white space nor
// a quote, so the first separator, the white space after it and at most one
// quote make the rest of the first group, just as greedy matching splits it.
std::size_t assignment_value_start(std::string_view match) {
  std::size_t i = match.find_first_of("=:") + 1;
  while (i < match.size() && std::string_view("\t\n\v\f\r ").find(match[i]) != std::string_view::npos) ++i;
  if (i < match.size() && (match[i] == '"' || match[i] == '\'')) ++i;
  return i;
}

}  // namespace

std::optional<std::string> mask_sensitive(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const re2::StringPiece input(text.data(), text.size());
  if (RE2::PartialMatch(input, private_key_pattern())) {
    std::string out(PRIVATE_KEY_HEADER);
    out += ' ';
    out += SECRET_MASK;
    return out;
  }

  // Each stage reads the previous stage's output and writes into the other
  // buffer; a stage that changes nothing copies nothing.
  std::string buffers[2];
  int spare = 0;
  std::string_view work = text;
  bool replaced = false;
  const auto stage = [&](const RE2& re, const auto& rewrite) {
    std::string& out = buffers[spare];
    out.clear();
    if (!replace_matches(work, re, rewrite, out)) return;
    work = out;
    spare ^= 1;
    replaced = true;
  };
  stage(api_token_pattern(), [](std::string_view, std::string& out) {
    out = SECRET_MASK;
    return true;
  });
  stage(secret_assignment_pattern(), [](std::string_view m, std::string& out) {
    const std::size_t value = assignment_value_start(m);
    if (m.substr(value, BULLET.size()) == BULLET) return false;
    out.assign(m.substr(0, value));
    out += SECRET_MASK;
    return true;
  });
  stage(card_number_pattern(), [](std::string_view m, std::string& out) {
    std::string digits;
    for (const char c : m)
      if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() < 13 || digits.size() > 19 || !luhn_valid(digits)) return false;
    out = CARD_MASK;
    out.append(digits, digits.size() - 4, 4);
    return true;
  });
  if (replaced) return std::move(buffers[spare ^ 1]);

  if (looks_like_password(trim_unicode_white_space(text))) return std::string(PASSWORD_MASK);
  return std::nullopt;
}

bool looks_like_password(std::string_view trimmed) {
  std::vector<char32_t> chars;
  chars.reserve(201);
  for (std::size_t pos = 0; pos < trimmed.size();) {
    chars.push_back(next_scalar(trimmed, pos));
    if (chars.size() > 200) return false;
  }
  if (chars.size() < 16) return false;
  for (const char32_t c : chars)
    if (is_unicode_white_space(c)) return false;
  if (trimmed.find("://") != std::string_view::npos) return false;
  if (chars.front() == U'/' || chars.front() == U'~') return false;
  if (RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), email_pattern())) return false;

  bool lower = false, upper = false, digit = false, symbol = false;
  for (const char32_t c : chars) {
    lower |= c >= U'a' && c <= U'z';
    upper |= c >= U'A' && c <= U'Z';
    digit |= c >= U'0' && c <= U'9';
    symbol |= (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  }
  if (int{lower} + int{upper} + int{digit} + int{symbol} < 3) return false;
  return shannon_entropy(trimmed) >= 3.8;
}

bool luhn_valid(std::string_view digits) {
  unsigned sum = 0;
  std::size_t index = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++index) {
    unsigned d = static_cast<unsigned>(*it - '0');
    if (index % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

double shannon_entropy(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_scalar(text, pos));
  if (chars.empty()) return 0.0;
  std::sort(chars.begin(), chars.end());
  const double n = static_cast<double>(chars.size());
  double entropy = 0.0;
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i;
    while (j < chars.size() && chars[j] == chars[i]) ++j;
    const double p = static_cast<double>(j - i) / n;
    entropy -= p * std::log2(p);
    i = j;
  }
  return entropy;
}

}  // namespace quendaro
