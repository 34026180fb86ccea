#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quendaro {

// Appends JSON text to a string through a small local buffer, so that
// writing large documents of many short pieces stays cheap. Flushes on
// destruction.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Text written as is (must already be JSON).
  void raw(std::string_view text);
  void raw(char c) {
    room(1);
    buf_[used_++] = c;
  }

  // A JSON string: quotation mark and backslash escaped, U+0008/9/A/C/D as
  // \b \t \n \f \r, other controls below U+0020 as \u00xx (lower-case hex),
  // everything else (solidus and non-ASCII included) as is. Ill-formed UTF-8
  // is written as U+FFFD so the output is always valid JSON.
  void string(std::string_view s);

  // The same for text already known to be valid UTF-8 (the history store
  // keeps every text valid): no validation, so long texts of mixed scripts
  // go through at memory speed.
  void valid_utf8_string(std::string_view s);

  // An unsigned decimal integer.
  void uint(std::uint64_t value);

  void flush();

 private:
  static constexpr std::size_t kSize = 16384;
  void room(std::size_t n) {
    if (used_ + n > kSize) flush();
  }
  std::string& out_;
  std::size_t used_ = 0;
  char buf_[kSize];
};

void append_json_string(std::string& out, std::string_view s);
void append_json_uint(std::string& out, std::uint64_t value);

// A reader's description of an unexpected value, in the usual wording of
// JSON deserialisers ("null", "integer `5`", "floating point `2.0`", "string
// \"x\"", "sequence", "map"), for "invalid type: ..., expected ..." errors.
std::string describe_json_value(const nlohmann::json& v);

}  // namespace quendaro
