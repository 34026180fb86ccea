/*
 * Reads one typed member from a command's JSON arguments and returns an ArgResult holding either
 * the value or a reason text. Missing keys get a fixed message naming key and command; wrong types
 * get a message built by describe_json_value. A non-object argument counts as having no members,
 * so every required key then reports missing.
 */
#include "app/command_args.hpp"

namespace quendaro {

namespace {

// E.g. key "id" in command "x" gives "command x missing required key id".
std::string missing_reason(std::string_view key, std::string_view command) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

template <typename T>
ArgResult<T> fail(std::string reason) {
  return ArgResult<T>{std::nullopt, std::move(reason)};
}

}  // namespace

// Strings are dumped with their quotes, so "ab" becomes string "ab"; arrays and objects are named
// without their contents.
std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// Accepts only an unsigned JSON number: 7 passes, -3 gives "invalid value: integer `-3`, expected
// u64", and 7.0 or "7" give an invalid type.
ArgResult<uint64_t> read_u64_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = member(args, key);
  if (!v) return fail<uint64_t>(missing_reason(key, command));
  if (v->is_number_unsigned()) return {v->get<uint64_t>(), {}};
  if (v->is_number_integer()) {
    // Non-negative integers arrive as unsigned; what is left here is negative.
    return fail<uint64_t>("invalid value: " + describe_json_value(*v) + ", expected u64");
  }
  return fail<uint64_t>("invalid type: " + describe_json_value(*v) + ", expected u64");
}

ArgResult<bool> read_bool_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = member(args, key);
  if (!v) return fail<bool>(missing_reason(key, command));
  if (!v->is_boolean()) return fail<bool>("invalid type: " + describe_json_value(*v) + ", expected a boolean");
  return {v->get<bool>(), {}};
}

ArgResult<std::optional<std::string>> read_optional_string_arg(const nlohmann::json& args, std::string_view key,
                                                               std::string_view) {
  const nlohmann::json* v = member(args, key);
  // An absent or null key gives an empty optional, not an error, so the command name is never
  // needed.
  if (!v || v->is_null()) return {std::optional<std::string>{}, {}};
  if (!v->is_string())
    return fail<std::optional<std::string>>("invalid type: " + describe_json_value(*v) + ", expected a string");
  return {std::optional<std::string>{v->get<std::string>()}, {}};
}

// Any JSON type is accepted, null included; only absence fails.
ArgResult<nlohmann::json> read_json_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = member(args, key);
  if (!v) return fail<nlohmann::json>(missing_reason(key, command));
  return {*v, {}};
}

}  // namespace quendaro
