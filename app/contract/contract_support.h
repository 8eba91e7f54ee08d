#pragma once
// What the generated contract headers (contract/<area>.h, written by tools/contractgen from the
// areas' *.contract.json) stand on: the event name type behind the typed emit functions, the
// typed command rows, and the schemas the payload check reads.
//
// An area declares its records, commands and events once; the generator writes the structs with
// their `record_fields`, a `cmd::<Name>` per command (its `Args`, read by key, and its `Result`)
// and per event `emit_<op>(host, payload)` and `emit_<op>_to(host, window, payload)`. Code emits
// only through those; a handler answers its generated result type through `typed_row`.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/contract/event_name.h"
#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::app {

// A result with a writer of its own specialises this with `static std::string write(const R&)`:
// a listing of many entries is appended to one text instead of being built as a document first.
// Its record_fields still name the declared keys, and its test holds both to the same bytes.
template <class R>
struct ResultText {};

namespace detail {
template <class R>
concept HasResultText = requires(const R& r) {
  { ResultText<R>::write(r) } -> std::convertible_to<std::string>;
};

// A handler's answer in the declared shape: keys in declared order (written as text, which
// keeps that order), a scalar or null as it is.
template <class R>
shell::Reply reply_of(const R& result) {
  if constexpr (HasResultText<R>)
    return shell::JsonText{ResultText<R>::write(result)};
  else if constexpr (std::is_same_v<R, std::nullptr_t>)
    return json(nullptr);
  else if constexpr (std::is_same_v<R, json>)
    return result;
  else if constexpr (std::is_arithmetic_v<R> || std::is_same_v<R, std::string>)
    return json(result);
  else
    return shell::JsonText{to_json_text(json_value<ojson>(result))};
}
}  // namespace detail

// The row of declared command `C`: its arguments read by key into `C::Args` before `handler`
// runs (a failed read answers the argument reader's text), and the handler's `C::Result`
// written in the declared shape.
//   handler: Result<typename C::Result>(Call&, const typename C::Args&)
template <class C, class F>
CommandRow typed_row(F handler) {
  static_assert(C::kind != HandlerKind::Job, "a job command's row is typed_job_row");
  return CommandRow{C::name, C::kind,
                    [handler = std::move(handler)](Call& call) -> Result<shell::Reply> {
                      const typename C::Args args = TW_TRY(C::read(call.args()));
                      typename C::Result result = TW_TRY(handler(call, args));
                      return detail::reply_of(result);
                    }};
}

// The row of declared job command `C`: its arguments read into `C::Args` before `check` runs.
//   check: Result<JobWork>(Call&, const typename C::Args&)
template <class C, class F>
CommandRow typed_job_row(std::string_view job_kind, F check) {
  static_assert(C::kind == HandlerKind::Job, "only a job command has a job row");
  return job_row(C::name, job_kind, [check = std::move(check)](Call& call) -> Result<JobWork> {
    const typename C::Args args = TW_TRY(C::read(call.args()));
    return check(call, args);
  });
}

namespace contract {

// A declared field as the payload check reads it: its key, its type text ("string", "u64",
// "Entry[]", "JobDone?") and whether it may be left out.
struct FieldSchema {
  std::string_view key;
  std::string_view type;
  bool may_be_absent = false;
};

// A record's fields, or an enum's values; an opaque record (one with its own reader, given to
// the page as a type of its own) takes any value.
struct RecordSchema {
  std::string_view name;
  std::vector<FieldSchema> fields;
  std::vector<std::string_view> values;
  bool opaque = false;
};

struct DeclaredCommand {
  std::string_view name;
  std::string_view kind;
};

struct EventSchema {
  std::string_view name;
  std::string_view payload;  // a type text; "null" for an event without payload
};

// Adds to `out` what differs between the keys `T`'s record_fields writes, in order, and
// `declared`, the keys its declaration names.
template <DeclaredRecord T>
void check_record_keys(std::string_view name, const std::vector<std::string_view>& declared,
                       std::vector<std::string>& out) {
  std::vector<std::string_view> written;
  std::apply([&](const auto&... f) { (written.push_back(f.key), ...); }, fields_of<T>().fields);
  if (written == declared) return;
  std::string text = std::string(name) + " writes";
  for (auto key : written) text += " " + std::string(key);
  text += "; declared:";
  for (auto key : declared) text += " " + std::string(key);
  out.push_back(std::move(text));
}

// What is wrong with `payload` as the payload of `event`, or nothing when it matches its record:
// an undeclared event, a missing key, a key of the wrong type, a text outside an enum.
std::optional<std::string> payload_problem(std::string_view event, const json& payload);
// The same for one value of a declared type text.
std::optional<std::string> value_problem(std::string_view type, const json& value);

}  // namespace contract

}  // namespace tw::app
