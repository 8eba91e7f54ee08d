#pragma once
// The multistatus reply of a PROPFIND, read as a stream of XML events within fixed limits: the
// depth of elements, the length of one field and the number of responses are bounded, no entity
// is ever defined or expanded and a document type declaration is refused outright, so neither a
// nested nor an "exponential entity" body can make the parser use more than the body itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::dav {

// One `response` element after its successful propstats were merged into it.
struct DavResponse {
  std::optional<std::uint64_t> size;
  std::string href;                      // trimmed text of the last href child, empty without one
  std::optional<std::string> etag;       // as sent, quotes included
  std::optional<std::int64_t> modified;  // 100 ns units since 1601-01-01 UTC
  std::optional<std::uint16_t> status;   // of the response-level status child
  bool collection = false;
  bool ok_propstat = false;  // at least one 2xx propstat was merged

  bool operator==(const DavResponse&) const = default;
};

inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxFieldBytes = 65536;

inline constexpr std::string_view kNotXmlText = "WebDAV 回應不是有效的 XML({})";
inline constexpr std::string_view kTooDeepText = "WebDAV 回應的 XML 巢狀過深";
inline constexpr std::string_view kDtdText = "WebDAV 回應含 DTD(<!DOCTYPE>),基於安全已拒絕";
inline constexpr std::string_view kUndefinedEntityText =
    "WebDAV 回應含未定義的實體參照,基於安全已拒絕";
inline constexpr std::string_view kBadCharRefText = "WebDAV 回應含無效的字元參照";
inline constexpr std::string_view kFieldTooLongText = "WebDAV 回應中的單一欄位過長";
inline constexpr std::string_view kTooManyItemsText = "資料夾項目過多(超過 {} 項),已停止";
inline constexpr std::string_view kIncompleteText = "WebDAV 回應的 XML 不完整";
inline constexpr std::string_view kNotMultistatusText = "WebDAV 回應不是 multistatus";

// The responses of a complete multistatus body in document order, at most `cap` of them (none:
// no cap). Every failure has kind invalid-data; nothing of a failed parse is returned.
Result<std::vector<DavResponse>> parse_multistatus(std::string_view body,
                                                   std::optional<std::size_t> cap);

// The same reading of a body that arrives in pieces: each piece is read as it comes, so that
// the body need not be kept whole. The first failure stays; `finish` answers it too.
class MultistatusStream {
 public:
  // Each response as it completes, for a caller that keeps what it needs of it rather than the
  // response itself; the first failure ends the reading with that failure.
  using Sink = std::function<Result<void>(const DavResponse&)>;

  // `expected_bytes`: the length the reply announced, if any, for the room of the responses.
  explicit MultistatusStream(std::optional<std::size_t> cap, std::size_t expected_bytes = 0);
  // Responses go to `sink` as they complete; `finish` then answers an empty list.
  MultistatusStream(std::optional<std::size_t> cap, Sink sink);
  MultistatusStream(MultistatusStream&&) noexcept;
  MultistatusStream& operator=(MultistatusStream&&) noexcept;
  ~MultistatusStream();

  Result<void> feed(std::string_view piece);
  // The body is complete: its responses in document order.
  Result<std::vector<DavResponse>> finish();

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
};

// The code of a status line: its second word as an unsigned 16-bit number ("HTTP/1.1 200 OK"
// gives 200); none without one.
std::optional<std::uint16_t> dav_status_code(std::string_view text);

// A decimal unsigned 64-bit number with an optional leading "+", nothing else.
std::optional<std::uint64_t> dav_parse_u64(std::string_view text);

// A date of an RFC 2822 (the HTTP date form) or RFC 3339 text, in 100 ns units since 1601-01-01
// UTC, fractions of a second dropped; none when neither form matches or it lies before 1601.
std::optional<std::int64_t> dav_parse_date(std::string_view text);

}  // namespace tw::dav
