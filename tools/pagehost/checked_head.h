#pragma once
// The media route's requests and answer heads as the page server handles them itself, ahead of
// the HTTP library. A video element reads its file in ranges, one after the other: every
// request waits for the server's work between the last byte of one answer and the first of the
// next, about a thousand times per gigabyte, and the library's generic reading (its route
// patterns, header and query maps, string streams) costs more there than the answer's own
// checks.
//
// Only a head this reading takes exactly as the library would take it is read here: a GET or
// HEAD of /checked/ in the plain form a browser sends, whole in the bytes already received.
// Anything else (a line ended by a bare LF, a percent sign in a header value or the query, a
// range the library refuses on its own, Expect, Transfer-Encoding, a head not yet whole, ...) is
// left to the library, which answers it as it answers every other request. The answer's head is
// then written as the library writes the route's answer: the same status line, the same headers
// in the same order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/checked.h"

namespace tw::pagehost {

// The path prefix of the media route.
inline constexpr std::string_view kCheckedPrefix = "/checked/";

// A request head read from the received bytes. The views point into them.
struct CheckedHead {
  // The head's bytes, its blank line included; what follows is the next request's.
  std::size_t size = 0;
  bool head_method = false;  // HEAD; otherwise GET
  bool http10 = false;       // HTTP/1.0; otherwise HTTP/1.1
  // The request target as sent: "/checked/<encoded path>?<query>".
  std::string_view target;
  // The `token` parameter as the library reads it ("" when there is none).
  std::string_view token;
  // The first of each header the route and the connection look at.
  std::optional<std::string_view> range;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> window;      // X-Tw-Window
  std::optional<std::string_view> connection;  // Connection

  // Whether the connection ends after this request's answer, as the library decides it.
  bool closes_connection() const {
    return connection == "close" || (http10 && connection != "Keep-Alive");
  }
};

// The head at the start of `bytes` when it is a request this reading takes; none otherwise (the
// library reads it then).
std::optional<CheckedHead> read_checked_head(std::string_view bytes);

// How the answers of one server keep their connection: "Connection: close" on the last answer
// the count allows, else "Keep-Alive: <keep_alive>".
struct AnswerTerms {
  bool last = false;
  // "timeout=<s>, max=<count>".
  std::string_view keep_alive;
};

// What follows an answer's head.
struct AnswerBody {
  enum class Kind {
    None,  // nothing
    Held,  // the answer's held body
    File,  // the answer's file bytes, `length` of them (at least one)
    // A file body of no bytes: the library names no length and the connection ends after the
    // head (a GET).
    EndConnection,
  };
  Kind kind = Kind::None;
  std::uint64_t length = 0;
};

// Writes into `out` the head the HTTP library writes for the route's answer `answer` to the
// request `request`; what follows it.
AnswerBody write_checked_answer_head(const shell::CheckedResponse& answer,
                                     const CheckedHead& request, const AnswerTerms& terms,
                                     std::string& out);

// The head the library writes when the route fails with an exception whose text is `what`.
void write_failed_answer_head(std::string_view what, const CheckedHead& request,
                              const AnswerTerms& terms, std::string& out);

// The reason phrase the library gives `status` in its status line.
std::string_view status_text(int status);

}  // namespace tw::pagehost
