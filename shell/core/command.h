#pragma once
// The command entry interface: how a page's request reaches the back end and how its answer
// goes back. Both hosts (the GTK shell and the loopback page host) speak only this.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/channel.h"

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

// An ordered byte stream (channel.h): the response's body is what the producer writes, read as
// the page takes it; it ends when the producer closes the channel.
struct StreamReply {
  std::string content_type = "application/octet-stream";
  std::shared_ptr<ChannelReader> reader;
};

// Answers are moved, never copied, on their way to the wire: a listing's text is written once.
using Reply = std::variant<json, JsonText, BytesReply, StreamReply>;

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
// with the error text (or the structured JSON of the error's detail). A stream's body is read
// from `stream` (then `body` is empty and the length unknown).
struct WireResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::shared_ptr<ChannelReader> stream;
};
// Takes the answer's text or bytes over without copying them.
WireResponse to_wire(Result<Reply>&& answer);
// The same for an answer the caller keeps (tests): copies the body.
WireResponse to_wire(const Result<Reply>& answer);

// What a host logs when the command (or window operation) `name` threw `e` (null: something
// that is no std::exception): the name and the exception's type, never its message, which may
// quote the arguments, and arguments may hold secrets. The name comes from the request, so
// control characters in it are replaced.
std::string failure_log_text(std::string_view name, const std::exception* e);
// Bodies at least this large are followed by handing freed memory back to the system once the
// host has sent them (`release_after_reply`).
inline constexpr std::size_t kLargeReplyBytes = 1u << 20;
// Called by a host when it has released the body of a sent answer of `size` bytes: after a large
// one, the allocator's free pages go back to the system, so a burst of large listings does not
// leave the program holding its peak.
void release_after_reply(std::size_t size);
// Called once by a host at start: blocks of a megabyte and more (answers, listings' entry
// arrays) are mapped on their own, so freeing them gives the memory back at once instead of
// leaving it in the allocator's per-thread heaps.
void tune_allocator_for_replies();

}  // namespace tw::shell
