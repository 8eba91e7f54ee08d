#include "app/main/ocr_worker.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/main/helper_modes.h"
#include "base/json.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// Follows the shape of a request without building it: its nesting depth, the top-level value's
// kind and, for an object, its keys and the kinds of their values.
class RequestShape : public nlohmann::json_sax<json> {
 public:
  enum class Kind { None, Null, String, Object, Array, Other };
  struct Member {
    std::string key;
    Kind value = Kind::None;
  };

  bool null() override { return value(Kind::Null); }
  bool boolean(bool) override { return value(Kind::Other); }
  bool number_integer(number_integer_t) override { return value(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool string(string_t& text) override {
    if (depth_ == 0) top_text = text;
    return value(Kind::String);
  }
  bool binary(binary_t&) override { return value(Kind::Other); }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1 && top == Kind::Object) members.push_back({name, Kind::None});
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (!error) error = e.what();
    return false;
  }

  Kind top = Kind::None;
  std::string top_text;
  std::vector<Member> members;
  std::optional<std::string> error;

 private:
  bool value(Kind kind) {
    if (depth_ == 0) top = kind;
    if (depth_ == 1 && top == Kind::Object && !members.empty()) members.back().value = kind;
    return true;
  }
  bool open(Kind kind) {
    value(kind);
    if (++depth_ > kOcrNestingLimit) {
      error = "the request nests deeper than 128";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
};

std::optional<std::string_view> known_kind(std::string_view name) {
  for (std::string_view kind : kOcrRequestKinds)
    if (name == kind) return kind;
  return std::nullopt;
}

// Standard input or output, borrowed for the platform file's read and write loops.
struct StdStream {
  explicit StdStream(int fd) : file(fd) {}
  ~StdStream() { file.release(); }
  platform::File file;
};

// Reads standard input up to the request limit.
Result<std::string> read_request_bytes() {
  StdStream in(STDIN_FILENO);
  std::string bytes(kOcrRequestLimit, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t n = TW_TRY(in.file.read(std::span(bytes).subspan(have)));
    if (n == 0) break;
    have += n;
  }
  bytes.resize(have);
  return bytes;
}

int refuse(const std::string& why) {
  // Standard output stays empty: the launcher takes an empty reply as a failed worker.
  std::fprintf(stderr, "OCR worker: %s\n", why.c_str());
  return 1;
}

}  // namespace

Result<std::string_view> read_ocr_request_kind(std::string_view bytes) {
  // The reader would pass over a byte-order mark, which is no part of a JSON text.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail("the request is not JSON: it begins with a byte-order mark");
  RequestShape shape;
  // Strict: after the value only white space may follow.
  const bool parsed = json::sax_parse(bytes.begin(), bytes.end(), &shape,
                                      nlohmann::json::input_format_t::json, true);
  if (!parsed || shape.error) {
    const std::string why = shape.error.value_or("invalid JSON");
    if (why.starts_with("the request")) return fail(why);
    return fail("the request is not JSON: " + why);
  }
  using Kind = RequestShape::Kind;
  if (shape.top == Kind::String && shape.top_text == "Capabilities") return kOcrRequestKinds[0];
  if (shape.top == Kind::Object && shape.members.size() == 1) {
    const auto& member = shape.members.front();
    if (auto kind = known_kind(member.key)) {
      const bool fits = *kind == kOcrRequestKinds[0]
                            ? member.value == Kind::Null
                            : member.value == Kind::Object || member.value == Kind::Array;
      if (fits) return *kind;
    }
  }
  return fail("the request is not an OCR request");
}

int ocr_worker_main() {
  // A launcher that went away makes the reply's write fail, which ends the worker with 1.
  ::signal(SIGPIPE, SIG_IGN);
  auto bytes = read_request_bytes();
  // errno still holds the failed read's cause.
  if (!bytes) return refuse(std::string("cannot read the request: ") + std::strerror(errno));
  auto kind = read_ocr_request_kind(*bytes);
  if (!kind) {
    // Input cut at the limit: the request was larger than any the worker reads.
    if (bytes->size() == kOcrRequestLimit)
      return refuse("the request is larger than 6 MiB (6,291,456 bytes)");
    return refuse(kind.error().message);
  }
  return StdStream(STDOUT_FILENO).file.write_all(kOcrUnavailableReply) ? 0 : 1;
}

}  // namespace tw::app
