#pragma once
// Records declared once. A struct whose JSON the pages read with a fixed key order lists its
// fields once, beside the struct, in that order:
//
//   struct Disk {
//     std::string name;
//     std::uint64_t total = 0;
//     std::optional<std::string> label;
//   };
//   inline auto record_fields(const Disk*) {
//     return record<Disk>("Disk", field("name", &Disk::name), field("total", &Disk::total),
//                         field("label", &Disk::label, Absent::omit));
//   }
//
// `record_json(value)` then writes it (keys in the declared order), and the command layer's
// argument reader reads it by the same keys (app/dispatch/args.h). The function is found by
// argument-dependent lookup, so it stands in the struct's own namespace (a private nested struct
// declares it as a friend inside itself).
//
// A field is a member with its key, or a key with a function of the whole record that gives the
// value to write (an enum's name, a value derived from several members); such a field is written
// only, and a record that has one cannot be read. Values are written as nlohmann writes them,
// except that declared records nest, vectors and arrays become arrays of their written elements,
// a pair an array of its two, and an empty optional becomes null, or leaves its key out where
// the field says Absent::omit (Absent::omit_empty also leaves out a zero, false, or an empty text
// or sequence). A member declared with `defaulted` may be absent or null when it is read: it then
// keeps the value the struct gives it.
//
// A record that is one of several shapes is a struct holding a std::variant of declared records,
// declared with `tagged`: its JSON is one object, the tag key first with the alternative's name,
// then that alternative's fields:
//
//   struct Answer { std::variant<TagOnly<0>, RenameTo> shape; };
//   inline auto record_fields(const Answer*) {
//     return tagged<Answer>("Answer", "kind", &Answer::shape, kAnswerNames);
//   }
//
// `record_into(object, value)` adds a record's fields to a value built before (an engine's
// report a command adds its own keys to).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"

namespace tw {

// How an empty optional member is written: as null, or with its key left out; omit_empty also
// leaves out a value equal to nothing (zero, false, an empty text or sequence).
enum class Absent { null, omit, omit_empty };

template <class T, class M>
struct MemberField {
  std::string_view key;
  M T::*member;
  Absent absent = Absent::null;
  bool defaulted = false;  // read: absent or null keeps the member's initial value
};

template <class T, class F>
struct ComputedField {
  std::string_view key;
  F value;  // const T& -> what to write
  Absent absent = Absent::null;
};

template <class T, class... F>
struct RecordSpec {
  std::string_view name;  // how the argument reader's errors name it ("struct {name}")
  std::tuple<F...> fields;
};

template <class T, class M>
constexpr MemberField<T, M> field(std::string_view key, M T::*member,
                                  Absent absent = Absent::null) {
  return {key, member, absent};
}

// A member that a reader may find absent or null: it then keeps the value the struct gives it.
template <class T, class M>
constexpr MemberField<T, M> defaulted(std::string_view key, M T::*member,
                                      Absent absent = Absent::null) {
  return {key, member, absent, true};
}

// A written-only field: `value(record)` gives what is written under `key` (an empty optional
// as `absent` says).
template <class T, class F>
constexpr ComputedField<T, F> computed(std::string_view key, F value,
                                       Absent absent = Absent::null) {
  return {key, std::move(value), absent};
}

template <class T, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(std::move(fields)...)};
}

// A record of several shapes: `member` holds one of them, each a declared record; `names[i]` is
// the tag of the variant's alternative i.
template <class T, class V, std::size_t N>
struct TaggedSpec {
  std::string_view
      name;  // how the argument reader's errors name it ("internally tagged enum {name}")
  std::string_view tag;
  V T::*member;
  std::array<std::string_view, N> names;
};

template <class T, class V, std::size_t N>
constexpr TaggedSpec<T, V, N> tagged(std::string_view name, std::string_view tag, V T::*member,
                                     const std::array<std::string_view, N>& names) {
  static_assert(std::variant_size_v<V> == N, "one name for every alternative");
  return {name, tag, member, names};
}

// A shape of a tagged record that carries nothing but its tag; `I` tells such shapes of one
// variant apart.
template <std::size_t I>
struct TagOnly {};

template <std::size_t I>
constexpr auto record_fields(const TagOnly<I>*) {
  return record<TagOnly<I>>("TagOnly");
}

template <class T>
concept DeclaredRecord = requires(const T* p) {
  record_fields(p);
};

template <DeclaredRecord T>
auto fields_of() {
  return record_fields(static_cast<const T*>(nullptr));
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class F>
struct IsMemberField : std::false_type {};
template <class T, class M>
struct IsMemberField<MemberField<T, M>> : std::true_type {};

template <class S>
struct IsTaggedSpec : std::false_type {};
template <class T, class V, std::size_t N>
struct IsTaggedSpec<TaggedSpec<T, V, N>> : std::true_type {};

// Whether a value counts as nothing for Absent::omit_empty.
template <class V>
bool is_empty_value(const V& v) {
  if constexpr (IsOptional<V>::value)
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else if constexpr (std::is_arithmetic_v<V>)
    return v == V{};
  else
    return false;
}

}  // namespace detail

template <DeclaredRecord T>
constexpr bool is_tagged_record() {
  return detail::IsTaggedSpec<decltype(fields_of<T>())>::value;
}

template <class J = ojson, class V>
J json_value(const V& value);

namespace detail {

template <class J, class T, class Field>
void write_field(J& out, const Field& f, const T& record) {
  const auto put = [&](const auto& v) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value)
      if (!v && f.absent == Absent::omit) return;
    if (f.absent == Absent::omit_empty && is_empty_value(v)) return;
    out[std::string(f.key)] = json_value<J>(v);
  };
  if constexpr (IsMemberField<Field>::value)
    put(record.*(f.member));
  else
    put(f.value(record));
}

}  // namespace detail

// Writes the declared fields of `value` into the object `out`, after the keys it holds (a key it
// holds already is given the new value in its place): a result that adds fields to a built value.
template <class J, DeclaredRecord T>
void record_into(J& out, const T& value) {
  const auto declared = fields_of<T>();
  if constexpr (detail::IsTaggedSpec<std::remove_cvref_t<decltype(declared)>>::value) {
    const auto& shape = value.*(declared.member);
    out[std::string(declared.tag)] = std::string(declared.names[shape.index()]);
    std::visit([&](const auto& alternative) { record_into(out, alternative); }, shape);
  } else {
    std::apply([&](const auto&... f) { (detail::write_field(out, f, value), ...); },
               declared.fields);
  }
}

// The record as the pages read it: every declared field in order.
template <class J = ojson, DeclaredRecord T>
J record_json(const T& value) {
  J out = J::object();
  record_into(out, value);
  return out;
}

template <class J, class V>
J json_value(const V& value) {
  if constexpr (std::is_same_v<V, J>) {
    return value;
  } else if constexpr (DeclaredRecord<V>) {
    return record_json<J>(value);
  } else if constexpr (detail::IsOptional<V>::value) {
    return value ? json_value<J>(*value) : J(nullptr);
  } else if constexpr (detail::IsPair<V>::value) {
    return J::array({json_value<J>(value.first), json_value<J>(value.second)});
  } else if constexpr (detail::IsSequence<V>::value) {
    J out = J::array();
    for (const auto& item : value) out.push_back(json_value<J>(item));
    return out;
  } else {
    return J(value);
  }
}

// Calls `f(field)` for the member fields of a record in order while it returns true (a field
// has `key`, `member` and `defaulted`); false when a call returned false. Refuses, at compile
// time, a record with a written-only field (it could not be read whole).
template <DeclaredRecord T, class F>
bool for_each_member_field(F&& f) {
  return std::apply(
      [&](const auto&... field) {
        static_assert((detail::IsMemberField<std::remove_cvref_t<decltype(field)>>::value && ...),
                      "a record with a written-only field cannot be read");
        return (true && ... && f(field));
      },
      fields_of<T>().fields);
}

}  // namespace tw
