/*
 * Decides whether a JSON value fits a type text by walking the text and the value together. One
 * entry point starts from a bare type text, the other from the type an event declares, and both
 * hand over to a single recursive check that peels one layer off the type per call until a plain
 * type or a declared record is left. The answer is the first mismatch found, prefixed with the
 * path that leads to it, or nullopt when the whole value fits.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/contract/contract_support.h"
#include "contract/contract.h"

namespace tw::app::contract {

namespace {

const RecordSchema* find_record(std::string_view name) {
  const auto& records = record_schemas();
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const RecordSchema& r) { return r.name == name; });
  return it == records.end() ? nullptr : &*it;
}

std::optional<std::string> check(std::string_view type, const json& value, const std::string& at) {
  // The last mark is the outermost layer, so it is peeled first: `u64[]?` is a list or null, while
  // `u64?[]` is a list whose items may be null.
  if (type.ends_with('?')) {
    if (value.is_null()) return std::nullopt;
    return check(type.substr(0, type.size() - 1), value, at);
  }
  // A list of pairs such as `[string, u64][]` also starts with `[` and ends with `]`; the `[]`
  // test sends it on to the list branch.
  if (type.starts_with('[') && type.ends_with(']') && !type.ends_with("[]")) {
    const auto comma = type.find(',');
    if (!value.is_array() || value.size() != 2) return fmt::format("{}: a pair was expected", at);
    if (auto p = check(type.substr(1, comma - 1), value[0], at + "[0]")) return p;
    // For `[string, u64]` the comma is at 7 and the size is 13, so the first half is 6 characters
    // from 1, `string`, and this takes 4 from 8, ` u64`, whose leading blank the next line drops.
    const auto second = type.substr(comma + 1, type.size() - comma - 2);
    return check(second.substr(second.find_first_not_of(' ')), value[1], at + "[1]");
  }
  if (type.starts_with('{') && type.ends_with('}')) {
    if (!value.is_object()) return fmt::format("{}: an object was expected", at);
    for (const auto& [key, item] : value.items())
      if (auto p = check(type.substr(1, type.size() - 2), item, fmt::format("{}.{}", at, key)))
        return p;
    return std::nullopt;
  }
  if (type.ends_with("[]")) {
    if (!value.is_array()) return fmt::format("{}: a list was expected", at);
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto p = check(type.substr(0, type.size() - 2), value[i], fmt::format("{}[{}]", at, i)))
        return p;
    return std::nullopt;
  }
  const auto expect = [&](bool ok, std::string_view what) -> std::optional<std::string> {
    if (ok) return std::nullopt;
    return fmt::format("{}: {} was expected", at, what);
  };
  if (type == "json" || type == "bytes") return std::nullopt;
  if (type == "null") return expect(value.is_null(), "null");
  if (type == "string" || type == "place" || type == "typed_place")
    return expect(value.is_string(), "a text");
  if (type == "bool") return expect(value.is_boolean(), "a boolean");
  if (type == "f64") return expect(value.is_number(), "a number");
  // A number written from a signed C++ value is a signed JSON number; only its sign shows.
  if (type.starts_with('u'))
    return expect(
        value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0),
        "an unsigned number");
  if (type.starts_with('i') && type.size() <= 3)
    return expect(value.is_number_integer(), "an integer");
  const RecordSchema* record = find_record(type);
  if (!record) return fmt::format("{}: the type {} is not declared", at, type);
  if (record->opaque) return std::nullopt;
  if (!record->values.empty()) {
    // The string test has to come first, because get_ref throws on a value of another type.
    const bool known =
        value.is_string() && std::find(record->values.begin(), record->values.end(),
                                       value.get_ref<const std::string&>()) != record->values.end();
    return expect(known, fmt::format("one of the texts of {}", type));
  }
  if (!value.is_object()) return fmt::format("{}: a {} record was expected", at, type);
  // Declared fields are checked before stray keys, so a payload with both a missing and an
  // undeclared key is reported for the missing one.
  for (const auto& field : record->fields) {
    auto it = value.find(field.key);
    if (it == value.end()) {
      // Absent and null are different: a key that is present with null still goes through check,
      // and passes only if its type accepts null.
      if (field.may_be_absent) continue;
      return fmt::format("{}: the key `{}` of {} is missing", at, field.key, type);
    }
    if (auto p = check(field.type, *it, fmt::format("{}.{}", at, field.key))) return p;
  }
  for (const auto& [key, _] : value.items())
    if (std::none_of(record->fields.begin(), record->fields.end(),
                     [&](const FieldSchema& f) { return f.key == key; }))
      return fmt::format("{}: the key `{}` is not declared in {}", at, key, type);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> value_problem(std::string_view type, const json& value) {
  return check(type, value, "value");
}

std::optional<std::string> payload_problem(std::string_view event, const json& payload) {
  const auto& events = event_schemas();
  auto it = std::find_if(events.begin(), events.end(),
                         [&](const EventSchema& e) { return e.name == event; });
  if (it == events.end()) return fmt::format("the event `{}` is not declared", event);
  return check(it->payload, payload, std::string(event));
}

}  // namespace tw::app::contract
