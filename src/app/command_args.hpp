#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quendaro {

// Reading one command argument out of the invoke's JSON object. A failure
// carries the reason in the JSON reader's words; the shell wraps it into its
// standard argument error naming the key and the command.
template <typename T>
struct ArgResult {
  std::optional<T> value;
  std::string reason;  // set when value is empty
  explicit operator bool() const { return value.has_value(); }
};

// Required unsigned 64-bit integer: a JSON whole number 0..2^64-1.
ArgResult<uint64_t> read_u64_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// Required boolean.
ArgResult<bool> read_bool_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// Optional text: absent or null gives an empty optional (inside a successful result).
ArgResult<std::optional<std::string>> read_optional_string_arg(const nlohmann::json& args, std::string_view key,
                                                               std::string_view command);
// Required value of any JSON type.
ArgResult<nlohmann::json> read_json_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

// How the JSON reader names an unexpected value, e.g. `string "1"` or `floating point `1.5``.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quendaro
