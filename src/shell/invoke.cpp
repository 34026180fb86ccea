/*
 * Builds the shell's argument and unknown-command error texts and reads typed arguments from an
 * invoke's JSON object. Each required reader goes through require and throws ArgError, naming the
 * key and the command, when the key is missing or its type is wrong.
 */
#include "shell/invoke.hpp"

#include "util/json_text.hpp"

namespace quendaro {

ArgError::ArgError(std::string_view key, std::string_view command, std::string_view reason)
    : std::runtime_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                         "`: " + std::string(reason)) {}

std::string unknown_command_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

// A non-object argument value such as null or an array counts as every key missing. Example: args
// null, key "id", command delete_clip gives "invalid args `id` for command `delete_clip`: command
// delete_clip missing required key id".
const nlohmann::json& Args::require(std::string_view key) const {
  if (json_.is_object()) {
    auto it = json_.find(key);
    if (it != json_.end()) return *it;
  }
  throw ArgError(key, command_, "command " + command_ + " missing required key " + std::string(key));
}

std::uint64_t Args::u64(std::string_view key) const {
  const auto& v = require(key);
  // A non-negative whole number can be held as signed, so the integer branch accepts it. Example:
  // -3 gets "invalid value", while 1.5 or "7" gets "invalid type".
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    throw ArgError(key, command_, "invalid value: " + describe_json_value(v) + ", expected u64");
  }
  throw ArgError(key, command_, "invalid type: " + describe_json_value(v) + ", expected u64");
}

bool Args::boolean(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_boolean())
    throw ArgError(key, command_, "invalid type: " + describe_json_value(v) + ", expected a boolean");
  return v.get<bool>();
}

std::string Args::string(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_string()) throw ArgError(key, command_, "invalid type: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  // Unlike require, non-object arguments here mean absent rather than an error.
  if (!json_.is_object()) return std::nullopt;
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw ArgError(key, command_, "invalid type: " + describe_json_value(*it) + ", expected a string");
  return it->get<std::string>();
}

// No type check is made; only presence is required.
const nlohmann::json& Args::value(std::string_view key) const { return require(key); }

const nlohmann::json& Args::object(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_object()) throw ArgError(key, command_, "invalid type: " + describe_json_value(v) + ", expected a map");
  return v;
}

}  // namespace quendaro
