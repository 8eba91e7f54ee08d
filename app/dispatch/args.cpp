#include "app/dispatch/args.h"

#include <fmt/format.h>

namespace tw::app {

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const json& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

Error invalid_value(const json& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

std::string detail::unknown_variant_text(std::span<const std::string_view> names) {
  std::string out = "unknown variant, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return out;
}

Result<TypedPlace> ArgValue<TypedPlace>::read(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return TypedPlace{fs::Place::parse(vpath::trim_spaces(v.get_ref<const std::string&>()))};
}

Result<const json*> ArgReader::member(std::string_view key) const {
  if (!body_) {
    return fail(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call "
                                      "used a bytes payload",
                                      command_, key)));
  }
  if (!body_->is_object()) return nullptr;
  auto it = body_->find(key);
  return it == body_->end() ? nullptr : &*it;
}

Error ArgReader::wrap(std::string_view key, std::string_view detail) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

}  // namespace tw::app
