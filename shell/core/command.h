#pragma once
// The command entry interface: how a page's request reaches the back end and how its answer
// goes back. Both hosts (the GTK shell and the loopback page host) speak only this.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"

namespace tw::shell {

// JSON text already written (large results are written directly, without a document).
struct JsonText {
  std::string text;
};

// A binary answer (thumbnails, pixels).
struct BytesReply {
  std::string content_type = "application/octet-stream";
  std::string data;
};

using Reply = std::variant<json, JsonText, BytesReply>;

// One request of a page.
struct Invocation {
  // Label of the calling window: known from the web view the request came from, never from
  // the request itself.
  std::string window;
  std::string command;
  // The body as sent: normally the JSON text of the arguments.
  std::string body;
  // False when the page sent raw bytes instead of JSON.
  bool body_is_json = true;
};

// Answers one request; called exactly once, from any thread.
using Responder = std::function<void(Result<Reply>)>;

class CommandEntry {
 public:
  virtual ~CommandEntry() = default;
  // Runs on the thread that delivered the request and never blocks: long work moves to the
  // task or blocking pools and answers through `respond` later.
  virtual void invoke(Invocation call, Responder respond) = 0;
};

// The wire form of an answer, the same for both hosts: 200 with the JSON or the bytes, 400
// with the error text (or the structured JSON of the error's detail).
struct WireResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};
WireResponse to_wire(const Result<Reply>& answer);

// What a host logs when the command (or window operation) `name` threw `e` (null: something
// that is no std::exception): the name and the exception's type, never its message, which may
// quote the arguments, and arguments may hold secrets. The name comes from the request, so
// control characters in it are replaced.
std::string failure_log_text(std::string_view name, const std::exception* e);

}  // namespace tw::shell
