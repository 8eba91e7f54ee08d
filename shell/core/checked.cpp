/*
 * Helpers for answering checked requests: header lookup, byte ranges, the host target and file
 * bodies. parse_byte_range() turns a Range value into inclusive bounds within the file, and
 * content_range() writes such bounds back as a header value. file_body_channel() streams a stretch
 * of a file from a blocking worker, using read_file_body() for each piece and the channel's bound
 * to hold the worker to the page's pace.
 */
#include "shell/core/checked.h"

#include <algorithm>
#include <vector>

#include "base/threads.h"

namespace tw::shell {

namespace {

// Folds A to Z alone, independent of the locale; names of different length are unequal.
bool same_ascii_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// The first match wins when a name is repeated.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (same_ascii_name(n, name)) return v;
  return std::nullopt;
}

// A decimal number, a leading '+' allowed; a value past 64 bits saturates (a range end that
// large is cut to the file anyway, and a start that large lies beyond any file).
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: 18446744073709551615 still fits exactly, and one
    // more saturates. Later characters are still checked, so a long number with a stray letter is
    // refused.
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
  }
  return n;
}

}  // namespace

std::optional<std::string> CheckedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> CheckedResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // An empty file has no last byte, and `size - 1` below would wrap.
  if (!value.starts_with(kUnit) || size == 0) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = value.substr(0, dash);
  const std::string_view b = value.substr(dash + 1);
  ByteRange r;
  if (a.empty()) {
    const auto n = range_number(b);
    if (!n) return std::nullopt;
    // A suffix counts from the end: "bytes=-500" of 1000 gives 500 to 999, and a suffix longer
    // than the file gives all of it.
    r.first = *n > size ? 0 : size - *n;
    r.last = size - 1;
  } else {
    const auto first = range_number(a);
    if (!first) return std::nullopt;
    r.first = *first;
    if (b.empty()) {
      r.last = size - 1;
    } else {
      // A list such as "0-1,5-6" fails here, because "1,5-6" is not a number.
      const auto last = range_number(b);
      if (!last) return std::nullopt;
      r.last = std::min(*last, size - 1);
    }
  }
  // Also refuses a start beyond the file, as `last` is at most size - 1, and the suffix "-0",
  // whose start is the size itself.
  if (r.last < r.first) return std::nullopt;
  // Cut to the largest answer by length, so a range near the top of the number line cannot wrap.
  if (r.last - r.first >= kMaxRangeBytes) r.last = r.first + (kMaxRangeBytes - 1);
  return r;
}

std::string unsatisfied_content_range(std::uint64_t size) {
  return "bytes */" + std::to_string(size);
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

// Escapes the slashes too, so the whole path becomes one segment: "/a b" gives
// "/checked/%2Fa%20b". The query is added as it stands.
std::string checked_host_target(std::string_view path, std::string_view query) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/checked/";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

Result<std::size_t> read_file_body(const platform::File& file, std::uint64_t start,
                                   std::uint64_t length, std::uint64_t offset,
                                   std::span<char> out) {
  // Keeps `length - offset` below from wrapping.
  if (offset >= length) return std::size_t{0};
  // With start 100, length 50, offset 40 and room for 32, ten bytes are read at 140.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length - offset));
  return file.read_at(start + offset, out.first(want));
}

std::shared_ptr<ChannelReader> file_body_channel(std::shared_ptr<platform::File> file,
                                                 std::uint64_t start, std::uint64_t length,
                                                 std::size_t capacity) {
  ByteChannel channel = make_byte_channel(capacity);
  auto writer = std::shared_ptr<ChannelWriter>(std::move(channel.writer));
  // When no thread takes the work, the writer goes unclosed with it: a failed body.
  (void)run_blocking([file = std::move(file), start, length, writer] {
    std::vector<char> buffer(256 * 1024);
    // A length of zero skips the loop and closes at once: a complete, empty body.
    std::uint64_t offset = 0;
    while (offset < length) {
      auto got = read_file_body(*file, start, length, offset, buffer);
      // Dropped without close(): the reader sees a failure, not a short body.
      if (!got || *got == 0) return;
      // Waits while the channel is full, so a slow page holds this worker; false means the reader
      // has gone, and reading on would be wasted.
      if (!writer->write(std::string_view(buffer.data(), *got))) return;
      offset += *got;
    }
    writer->close();
  });
  return channel.reader;
}

}  // namespace tw::shell
