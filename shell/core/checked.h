#pragma once
// The `checked:` media route as both hosts serve it: the GTK shell under checked://localhost/
// and the loopback page host under /checked/. A request names a file in its percent-encoded path
// and the kind the page wants in its query; the answer is a small HTTP answer whose body is
// either held or read from the checked file as the page takes it (a range of at most 1 MiB, or
// the whole file), so a large video never sits in memory at once and a range costs no buffer of
// its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "shell/core/channel.h"

namespace tw::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One answer never carries more than this of a range.
inline constexpr std::uint64_t kMaxRangeBytes = 1048576;

struct CheckedRequest {
  // Label of the window whose page asked.
  std::string window;
  std::string method;
  // The URI path (still percent-encoded) and, after '?', the query; e.g.
  // "/%2Fhome%2Fa%2Fclip.mp4?kind=video".
  std::string target;
  HeaderList headers;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct CheckedResponse {
  int status = 200;
  HeaderList headers;
  // The body when it is held; empty for HEAD and every error.
  std::string body;
  // When set, the body is instead the `file_length` bytes of this file from `file_offset`, read
  // piece by piece as the page takes them.
  std::shared_ptr<platform::File> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;

  std::optional<std::string> header(std::string_view name) const;
};

using CheckedResponder = std::function<void(CheckedResponse)>;
// Answers one request; `done` may be called from any thread, exactly once.
using CheckedHandler = std::function<void(CheckedRequest request, CheckedResponder done)>;

// A byte range of a file of known size; `last` inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// Reads a Range header value against a file of `size` bytes: "bytes=a-b", "bytes=a-" or the
// suffix form "bytes=-n" (a leading '+' on a number is taken). Nothing for any other form, a
// second range, or a range that lies beyond the end (every range of an empty file). The answer
// is cut to kMaxRangeBytes.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size);

// The unsatisfied form of Content-Range: "bytes */<size>".
std::string unsatisfied_content_range(std::uint64_t size);
// "bytes <first>-<last>/<size>".
std::string content_range(const ByteRange& range, std::uint64_t size);

// The page host's address of the route for `path` (its percent-encoded form, slashes too) and
// the query `query` (without '?'): "/checked/<encoded path>?<query>".
std::string checked_host_target(std::string_view path, std::string_view query);

// Reads the body of a response held in a file, the `length` bytes from `start` in the file: up to
// `out.size()` bytes at `offset` in the body, never beyond its end; 0 at its end. Failures are
// the system's.
Result<std::size_t> read_file_body(const platform::File& file, std::uint64_t start,
                                   std::uint64_t length, std::uint64_t offset, std::span<char> out);

// A file body (`length` bytes from `start`) as a byte channel, for a host that pulls bodies from
// a stream: the bytes are read on the blocking pool into a buffer of at most `capacity` bytes,
// and the reading waits while the buffer is full. A read error or a file that came up short
// fails the channel; a reader that goes away stops the reading.
std::shared_ptr<ChannelReader> file_body_channel(std::shared_ptr<platform::File> file,
                                                 std::uint64_t start, std::uint64_t length,
                                                 std::size_t capacity = 1u << 20);

}  // namespace tw::shell
