/*
 * Turns JSON arguments into typed values and words the errors when that fails. Member lookup finds
 * the value of a key, the describing functions build the message, and wrap puts the key and
 * command in front. Place arguments take a detour: a guard object publishes a set of already
 * parsed places for the current thread, and reading a place looks there before it parses the text.
 */
#include "app/dispatch/args.h"

#include <fmt/format.h>

namespace tw::app {

// Scalars are shown with their value, as in "floating point `5.5`", but strings, lists and objects
// only by their kind, so their contents stay out of the message.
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

Error detail::invalid_length(std::size_t n, std::string_view name, std::size_t k) {
  return Error(fmt::format("invalid length {}, expected struct {} with {} elements", n, name, k));
}

std::string detail::unknown_variant_text(std::span<const std::string_view> names) {
  std::string out = "unknown variant, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return out;
}

struct GatePlaces::Index {
  std::vector<fs::Place> places;
  // Views of the texts of `places`, which stay where they are once the index is made.
  std::unordered_map<std::string_view, std::size_t> by_text;
};

GatePlaces::GatePlaces(std::vector<fs::Place> places) {
  // An empty list leaves the index null, which find answers as not found.
  if (places.empty()) return;
  auto index = std::make_shared<Index>();
  index->places = std::move(places);
  // emplace keeps the first entry, so of two places with the same text the earlier one is found.
  for (std::size_t i = 0; i < index->places.size(); ++i)
    index->by_text.emplace(index->places[i].text, i);
  index_ = std::move(index);
}

const fs::Place* GatePlaces::find(std::string_view text) const {
  if (!index_) return nullptr;
  auto it = index_->by_text.find(text);
  return it == index_->by_text.end() ? nullptr : &index_->places[it->second];
}

namespace {
// Not owned: the places must live as long as the guard that set them. Each thread has its own
// pointer, so reads on different threads do not see each other's places.
thread_local const GatePlaces* t_places = nullptr;
}  // namespace

detail::ReadingWithPlaces::ReadingWithPlaces(const GatePlaces* places) : outer_(t_places) {
  // A reader without places of its own keeps those of the read it is part of.
  if (places) t_places = places;
}
// Puts back what was set before, so nested guards must end in reverse order, as scoped objects do.
detail::ReadingWithPlaces::~ReadingWithPlaces() { t_places = outer_; }

fs::Place detail::place_of_text(std::string_view text) {
  if (t_places)
    if (const fs::Place* read = t_places->find(text)) return *read;
  return fs::Place::parse(text);
}

Result<TypedPlace> ArgValue<TypedPlace>::read(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  // Trimmed before the lookup, because the index matches the exact text: ` /a ` is looked up as
  // `/a`.
  return TypedPlace{detail::place_of_text(vpath::trim_spaces(v.get_ref<const std::string&>()))};
}

Result<const json*> ArgReader::member(std::string_view key) const {
  if (!body_) {
    return fail(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call "
                                      "used a bytes payload",
                                      command_, key)));
  }
  // A null pointer is a successful answer meaning the key is absent; a key holding JSON null gives
  // a pointer to that null instead, so callers can tell the two apart.
  if (!body_->is_object()) return nullptr;
  auto it = body_->find(key);
  return it == body_->end() ? nullptr : &*it;
}

Error ArgReader::wrap(std::string_view key, std::string_view detail) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

}  // namespace tw::app
