#include "shell/invoke.hpp"

namespace quendaro {
namespace {

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::string: return "string " + v.dump();
    case T::number_integer:
    case T::number_unsigned: return "integer `" + v.dump() + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

}  // namespace

ArgError::ArgError(std::string_view key, std::string_view command, std::string_view reason)
    : std::runtime_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                         "`: " + std::string(reason)) {}

std::string unknown_command_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

const nlohmann::json& Args::require(std::string_view key) const {
  if (json_.is_object()) {
    auto it = json_.find(key);
    if (it != json_.end()) return *it;
  }
  throw ArgError(key, command_, "command " + command_ + " missing required key " + std::string(key));
}

std::uint64_t Args::u64(std::string_view key) const {
  const auto& v = require(key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    throw ArgError(key, command_, "invalid value: " + describe(v) + ", expected u64");
  }
  throw ArgError(key, command_, "invalid type: " + describe(v) + ", expected u64");
}

bool Args::boolean(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_boolean()) throw ArgError(key, command_, "invalid type: " + describe(v) + ", expected a boolean");
  return v.get<bool>();
}

std::string Args::string(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_string()) throw ArgError(key, command_, "invalid type: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  if (!json_.is_object()) return std::nullopt;
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgError(key, command_, "invalid type: " + describe(*it) + ", expected a string");
  return it->get<std::string>();
}

const nlohmann::json& Args::value(std::string_view key) const { return require(key); }

const nlohmann::json& Args::object(std::string_view key) const {
  const auto& v = require(key);
  if (!v.is_object()) throw ArgError(key, command_, "invalid type: " + describe(v) + ", expected a map");
  return v;
}

}  // namespace quendaro
