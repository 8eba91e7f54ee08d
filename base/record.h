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
// except that declared records nest, vectors and arrays become arrays of their written elements
// and an empty optional becomes null, or leaves its key out where the field says Absent::omit.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tw {

// How an empty optional member is written: as null, or with its key left out.
enum class Absent { null, omit };

template <class T, class M>
struct MemberField {
  std::string_view key;
  M T::*member;
  Absent absent = Absent::null;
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

template <class F>
struct IsMemberField : std::false_type {};
template <class T, class M>
struct IsMemberField<MemberField<T, M>> : std::true_type {};

}  // namespace detail

template <class J = ojson, class V>
J json_value(const V& value);

namespace detail {

template <class J, class T, class Field>
void write_field(J& out, const Field& f, const T& record) {
  const auto put = [&](const auto& v) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value)
      if (!v && f.absent == Absent::omit) return;
    out[std::string(f.key)] = json_value<J>(v);
  };
  if constexpr (IsMemberField<Field>::value)
    put(record.*(f.member));
  else
    put(f.value(record));
}

}  // namespace detail

// The record as the pages read it: every declared field in order.
template <class J = ojson, DeclaredRecord T>
J record_json(const T& value) {
  J out = J::object();
  std::apply([&](const auto&... f) { (detail::write_field(out, f, value), ...); },
             fields_of<T>().fields);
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
  } else if constexpr (detail::IsSequence<V>::value) {
    J out = J::array();
    for (const auto& item : value) out.push_back(json_value<J>(item));
    return out;
  } else {
    return J(value);
  }
}

// Calls `f(key, member pointer)` for the fields of a record in order while it returns true;
// false when a call returned false. Refuses, at compile time, a record with a written-only field
// (it could not be read whole).
template <DeclaredRecord T, class F>
bool for_each_member_field(F&& f) {
  return std::apply(
      [&](const auto&... field) {
        static_assert((detail::IsMemberField<std::remove_cvref_t<decltype(field)>>::value && ...),
                      "a record with a written-only field cannot be read");
        return (true && ... && f(field.key, field.member));
      },
      fields_of<T>().fields);
}

}  // namespace tw
