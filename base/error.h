#pragma once
// Errors that callers expect travel as values: `tw::Result<T>` is `std::expected<T, tw::Error>`.
// `TW_TRY(expr)` unwraps a Result or returns its error from the enclosing function.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Only the declarations: code that builds or reads JSON includes "base/json.h" itself, so the
// full JSON library is compiled only where it is used.
#include <nlohmann/json_fwd.hpp>

namespace tw {

struct Error {
  // The text meant for the user (or for the page, which may translate it).
  std::string message;
  // A fixed kind or code where one is part of the contract ("CHANGED", "cross-device", ...).
  std::string kind;
  // The Windows-equivalent system error number when a system call caused the failure, else 0.
  int os_code = 0;
  // A structured failure for the few pages that expect a JSON value instead of a text, written
  // with its keys in the order they were put in. Held by pointer so that this header needs only
  // the JSON declarations.
  std::shared_ptr<const nlohmann::ordered_json> detail;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(std::string text, std::string error_kind)
      : message(std::move(text)), kind(std::move(error_kind)) {}

  static Error os(int code, std::string text) {
    Error e(std::move(text));
    e.os_code = code;
    return e;
  }
  Error&& with_kind(std::string k) && {
    kind = std::move(k);
    return std::move(*this);
  }
  bool is(std::string_view k) const { return kind == k; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(std::string text, std::string kind) {
  return std::unexpected(Error(std::move(text), std::move(kind)));
}

// The whole text of a failure that refuses to open a file whose name or content is not of an
// allowed kind: a bare marker that the pages replace with their own explanation.
inline constexpr std::string_view kOpenFormatRefusedText = "OPEN_FORMAT_REFUSED";

// Work stopped by its cancel token fails with this one error, whatever stopped it (a listing, a
// scan, a backend operation, a job, a question put to the user). Its text is what the user reads
// wherever the error is shown; code tells it apart by its kind alone. A panel listing answers
// the page with a marker of its own instead (the listing commands translate it).
inline constexpr std::string_view kCancelledKind = "cancelled";
inline constexpr std::string_view kCancelledText = "已取消";

inline Error cancelled_error() {
  return Error(std::string(kCancelledText), std::string(kCancelledKind));
}
// Recognises the error by its kind, never by its text.
inline bool is_cancelled(const Error& e) { return e.kind == kCancelledKind; }

}  // namespace tw

// Unwraps a `tw::Result`: the value on success, else returns the error from the enclosing
// function (whose return type must be constructible from std::unexpected<tw::Error>).
#define TW_TRY(expr)                                          \
  ({                                                          \
    auto&& tw_try_result_ = (expr);                           \
    if (!tw_try_result_) [[unlikely]]                         \
      return ::std::unexpected(std::move(tw_try_result_).error()); \
    std::move(tw_try_result_).value();                        \
  })
