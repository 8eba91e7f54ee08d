#pragma once
// The argument reader of the command handlers: each argument is read from the body's JSON object
// by its camelCase key. A failed read gives the page the text
//   invalid args `{key}` for command `{command}`: {detail}
// where {detail} says what was wrong (a missing key, a bytes payload, or a mismatch of types,
// worded "invalid type: {found}, expected {expected}"). Integers are never truncated: 5.5 is no
// integer, -1 no unsigned number, 300 no u8. Nothing here throws.
//
// Records read through a specialisation of ArgValue built with RecordReader, or by their declared
// fields (base/record.h); their mismatch descriptions name them as "struct {Name}" (or "struct
// variant {Enum}::{Variant}"). A tagged record is named "internally tagged enum {Name}"; a tag
// it does not know fails with "unknown variant, expected one of `a`, `b`". A declared record
// that is not tagged may also be given as an array of its field values in declared order; an
// array of the wrong length fails with "invalid length {n}, expected struct {Name} with {k}
// elements".

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/place.h"

namespace tw::app {

// How one JSON value becomes a value of type T: `static Result<T> read(const json&)`, whose error
// text is the mismatch description alone.
template <class T>
struct ArgValue;

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string", "sequence", "map".
// String contents are left out: arguments may hold secrets.
std::string describe_json_value(const json& value);
Error invalid_type(const json& found, std::string_view expected);
Error invalid_value(const json& found, std::string_view expected);

template <>
struct ArgValue<json> {
  static Result<json> read(const json& v) { return v; }
};

template <>
struct ArgValue<bool> {
  static Result<bool> read(const json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct ArgValue<std::string> {
  static Result<std::string> read(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
  }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

// The places the gate read a call's path arguments into, found again by their text: the
// argument reader takes a place from here instead of reading the same text a second time (a
// place is made from its text alone). Copies share one frozen set.
class GatePlaces {
 public:
  GatePlaces() = default;
  explicit GatePlaces(std::vector<fs::Place> places);
  // The place read from exactly `text`, if the gate read one.
  const fs::Place* find(std::string_view text) const;

 private:
  struct Index;
  std::shared_ptr<const Index> index_;
};

namespace detail {
// The place of a path argument's text: the one the gate read when the call's reader has it,
// else the text read now.
fs::Place place_of_text(std::string_view text);

// While it lives, the reads on this thread take their places from `places` (null: none).
class ReadingWithPlaces {
 public:
  explicit ReadingWithPlaces(const GatePlaces* places);
  ~ReadingWithPlaces();
  ReadingWithPlaces(const ReadingWithPlaces&) = delete;
  ReadingWithPlaces& operator=(const ReadingWithPlaces&) = delete;

 private:
  const GatePlaces* outer_;
};
}  // namespace detail

// A path argument is read into a place once: by the gate for the commands it checks, which hands
// its places on with the call, else here. Every later step (the guards, the jobs, the seam)
// takes the place and never reads the text again. A value that is no string fails as a string
// argument does.
template <>
struct ArgValue<fs::Place> {
  static Result<fs::Place> read(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return detail::place_of_text(v.get_ref<const std::string&>());
  }
};

// A path a person typed: read as a place after its outer white space is dropped.
struct TypedPlace {
  fs::Place place;
};

template <>
struct ArgValue<TypedPlace> {
  static Result<TypedPlace> read(const json& v);
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct ArgValue<T> {
  static Result<T> read(const json& v) {
    constexpr std::string_view name = detail::integer_name<T>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail(invalid_value(v, name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
          return fail(invalid_value(v, name));
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return fail(invalid_value(v, name));
      }
      return static_cast<T>(i);
    }
    return fail(invalid_type(v, name));
  }
};

template <std::floating_point T>
struct ArgValue<T> {
  static Result<T> read(const json& v) {
    if (!v.is_number()) return fail(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
    return v.get<T>();
  }
};

template <class T>
struct ArgValue<std::optional<T>> {
  static Result<std::optional<T>> read(const json& v) {
    if (v.is_null()) return std::optional<T>();
    return std::optional<T>(TW_TRY(ArgValue<T>::read(v)));
  }
};

template <class T>
struct ArgValue<std::vector<T>> {
  static Result<std::vector<T>> read(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const json& item : v) out.push_back(TW_TRY(ArgValue<T>::read(item)));
    return out;
  }
};

// Reads the fields of one record (a JSON object) for an ArgValue specialisation.
class RecordReader {
 public:
  // Fails unless `value` is an object; `what` names the record ("struct RenameRow").
  static Result<RecordReader> open(const json& value, std::string_view what) {
    if (!value.is_object()) return fail(invalid_type(value, what));
    return RecordReader(value);
  }

  // A required field: absent fails with "missing field `{name}`".
  template <class T>
  Result<T> field(std::string_view name) const {
    const json* v = find(name);
    if (!v) return fail("missing field `" + std::string(name) + "`");
    return ArgValue<T>::read(*v);
  }

  template <class T>
  Result<std::optional<T>> optional_field(std::string_view name) const {
    const json* v = find(name);
    if (!v || v->is_null()) return std::optional<T>();
    return std::optional<T>(TW_TRY(ArgValue<T>::read(*v)));
  }

 private:
  explicit RecordReader(const json& object) : object_(&object) {}
  const json* find(std::string_view name) const {
    auto it = object_->find(name);
    return it == object_->end() ? nullptr : &*it;
  }
  const json* object_;
};

namespace detail {

// Reads the member fields of `T` from an opened record into `out`, the first failure answered.
// An optional member or one declared `defaulted` may be absent or null; any other is required.
template <DeclaredRecord T>
Result<void> read_members(const RecordReader& r, T& out) {
  std::optional<Error> failed;
  for_each_member_field<T>([&](const auto& field) {
    auto& target = out.*(field.member);
    using M = std::remove_cvref_t<decltype(target)>;
    if constexpr (tw::detail::IsOptional<M>::value) {
      auto value = r.template optional_field<typename M::value_type>(field.key);
      if (!value) return failed = std::move(value.error()), false;
      target = std::move(*value);
    } else if (field.defaulted) {
      auto value = r.template optional_field<M>(field.key);
      if (!value) return failed = std::move(value.error()), false;
      if (*value) target = std::move(**value);
    } else {
      auto value = r.template field<M>(field.key);
      if (!value) return failed = std::move(value.error()), false;
      target = std::move(*value);
    }
    return true;
  });
  if (failed) return fail(std::move(*failed));
  return {};
}

// "unknown variant, expected one of `a`, `b`": the text read is left out, as in every
// mismatch description.
std::string unknown_variant_text(std::span<const std::string_view> names);

// The alternative `index` of V, its members read from `r`.
template <class V, std::size_t... I>
Result<V> read_alternative(const RecordReader& r, std::size_t index, std::index_sequence<I...>) {
  std::optional<Result<V>> out;
  ((index == I ? (void)(out = [&]() -> Result<V> {
     std::variant_alternative_t<I, V> alternative{};
     TW_TRY(read_members(r, alternative));
     return V(std::in_place_index<I>, std::move(alternative));
   }())
               : (void)0),
   ...);
  return std::move(*out);
}

}  // namespace detail

namespace detail {

// "invalid length {n}, expected struct {name} with {k} elements".
Error invalid_length(std::size_t n, std::string_view name, std::size_t k);

// Reads the member fields of `T` from an array of their values in declared order. Trailing
// members declared `defaulted` may be left off; every other member, optional ones too, must
// have its element (null for an empty optional). More elements than members fail as well.
template <DeclaredRecord T>
Result<void> read_member_elements(const json& array, std::string_view name, T& out) {
  std::size_t count = 0, required = 0;
  for_each_member_field<T>([&](const auto& field) {
    ++count;
    if (!field.defaulted) required = count;
    return true;
  });
  if (array.size() < required || array.size() > count)
    return fail(invalid_length(array.size(), name, count));
  std::optional<Error> failed;
  std::size_t at = 0;
  for_each_member_field<T>([&](const auto& field) {
    if (at == array.size()) return false;
    const json& element = array[at++];
    auto& target = out.*(field.member);
    using M = std::remove_cvref_t<decltype(target)>;
    if (field.defaulted && element.is_null()) return true;
    auto value = ArgValue<M>::read(element);
    if (!value) return failed = std::move(value.error()), false;
    target = std::move(*value);
    return true;
  });
  if (failed) return fail(std::move(*failed));
  return {};
}

}  // namespace detail

// A record whose fields are declared (base/record.h): every field read by its key in the
// declared order, the first failure answered; or, from a JSON array, by position in that order.
// A tagged record reads its tag first and then the fields of the alternative it names; it has
// no array form.
template <DeclaredRecord T>
struct ArgValue<T> {
  static Result<T> read(const json& v) {
    const auto declared = fields_of<T>();
    T out{};
    if constexpr (!is_tagged_record<T>()) {
      if (v.is_array()) {
        TW_TRY(detail::read_member_elements(v, declared.name, out));
        return out;
      }
    }
    if constexpr (is_tagged_record<T>()) {
      auto r =
          TW_TRY(RecordReader::open(v, "internally tagged enum " + std::string(declared.name)));
      const auto tag = TW_TRY(r.template field<std::string>(declared.tag));
      std::size_t index = 0;
      while (index < declared.names.size() && declared.names[index] != tag) ++index;
      if (index == declared.names.size()) return fail(detail::unknown_variant_text(declared.names));
      using V = std::remove_cvref_t<decltype(out.*(declared.member))>;
      out.*(declared.member) = TW_TRY(detail::read_alternative<V>(
          r, index, std::make_index_sequence<std::variant_size_v<V>>()));
    } else {
      auto r = TW_TRY(RecordReader::open(v, "struct " + std::string(declared.name)));
      TW_TRY(detail::read_members(r, out));
    }
    return out;
  }
};

class ArgReader {
 public:
  // `body` is null when the page sent raw bytes instead of JSON; `places` (when given) are the
  // places the gate read the body's path arguments into.
  ArgReader(std::string_view command, const json* body, const GatePlaces* places = nullptr)
      : command_(command), body_(body), places_(places) {}

  // A required argument: absent fails as missing, null as a mismatch.
  template <class T>
  Result<T> get(std::string_view key) const {
    const json* v = TW_TRY(member(key));
    if (!v)
      return fail(wrap(
          key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    return read<T>(key, *v);
  }

  // An optional argument: absent and null both mean "not given".
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    const json* v = TW_TRY(member(key));
    if (!v || v->is_null()) return std::optional<T>();
    return std::optional<T>(TW_TRY(read<T>(key, *v)));
  }

  // An optional argument with a default for "not given".
  template <class T>
  Result<T> get_or(std::string_view key, T fallback) const {
    auto v = TW_TRY(get_optional<T>(key));
    return v ? std::move(*v) : std::move(fallback);
  }

 private:
  template <class T>
  Result<T> read(std::string_view key, const json& v) const {
    detail::ReadingWithPlaces with(places_);
    auto value = ArgValue<T>::read(v);
    if (!value) return fail(wrap(key, value.error().message));
    return value;
  }
  // The member `key` of the body, or null when it is absent (a body that is no object has none).
  Result<const json*> member(std::string_view key) const;
  Error wrap(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const json* body_;
  const GatePlaces* places_;
};

}  // namespace tw::app
