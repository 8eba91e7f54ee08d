#pragma once
// The request engine: one method, URL, headers and optional body turned into one resulting
// reply, with a repeat after a 401 (sign-in), at most 3 redirects inside the same origin (GET and
// PROPFIND only) and at most 3 repeats after a broken connection when the caller allows them.
// The calling thread drives the exchange itself (core/http) and waits at most the read time-out
// for the head and for each piece of the body; a raised cancel token ends the wait at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/dav/client.h"
#include "core/dav/multistatus.h"

namespace tw::dav {

using DavHeader = http::Header;

struct DavCall {
  std::string method;
  std::string url;
  std::vector<DavHeader> headers;
  std::optional<std::string> body;  // sent again on every attempt
  bool may_retry = false;
  CancelToken cancel;
};

// A reply whose head has arrived; its body is read piece by piece.
class DavReply {
 public:
  DavReply(std::unique_ptr<http::Exchange> exchange, std::string url);
  DavReply(DavReply&&) noexcept;
  DavReply& operator=(DavReply&&) noexcept;
  ~DavReply();

  unsigned status() const;
  const std::vector<DavHeader>& headers() const;
  const std::string& url() const { return url_; }  // after redirects
  // The next piece of the body, empty at its end; waits at most `limit`.
  Result<std::string> read_piece(std::chrono::milliseconds limit, const CancelToken& cancel);
  // Hands the body to `sink` as it arrives, without holding it, until some of it went there
  // (false) or it ended (true); waits at most `limit` for more. A sink that answers false ends
  // the exchange with an error.
  Result<bool> pour(const std::function<bool(std::string_view)>& sink,
                    std::chrono::milliseconds limit, const CancelToken& cancel);

 private:
  std::unique_ptr<http::Exchange> exchange_;
  std::string url_;
};

// A PUT whose body the caller hands over piece by piece while the request runs: with a
// declared length, or (without one) with chunked transfer coding. The request carries the
// client's current Authorization value and is not repeated after a 401 or a redirect: a body
// handed over once cannot be sent again. Dropping it before `finish` aborts the request, so the
// server never sees the end of the body.
class DavPut {
 public:
  static Result<DavPut> start(DavClient& client, const std::string& url,
                              std::optional<std::uint64_t> length);
  DavPut(DavPut&&) noexcept;
  DavPut& operator=(DavPut&&) noexcept;
  ~DavPut();

  enum class Sent { taken, stopped, timed_out };
  // Hands over `data`, waiting at most the read time-out for the server to take it; `stopped`
  // when the server answered (or the exchange ended) before the body was complete.
  Sent send(std::string_view data);
  // The reply's status or the failure, once the server answered before the body was complete.
  std::optional<Result<unsigned>> early_outcome();
  // Ends the body and waits at most the read time-out for the reply: its status or the failure.
  Result<unsigned> finish();

 private:
  DavPut(DavClient& client, std::unique_ptr<http::Exchange> exchange);
  Result<unsigned> outcome();
  DavClient* client_;
  std::unique_ptr<http::Exchange> exchange_;
};

// Every value of a header, by name in any letter case, in order.
std::vector<std::string> dav_header_values(const std::vector<DavHeader>& headers,
                                           std::string_view name);

Result<DavReply> dav_send(DavClient& client, DavCall call);

// base + "/" + the segments, every byte but A-Z a-z 0-9 - . _ ~ percent-encoded; a trailing "/"
// for a folder when there is a segment.
std::string dav_url(std::string_view base, std::span<const std::string> segments, bool trailing);

std::optional<std::uint64_t> dav_content_length(const std::vector<DavHeader>& headers);

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr unsigned kListingTimeLimitS = 600;
inline constexpr std::size_t kMaxEntries = 200000;

// The body piece by piece within `limit` bytes and an optional overall deadline, each piece
// handed to `take` as it arrives, where the transport received it (valid during the call
// only); the first failure of `take` ends the reading.
Result<void> dav_read_reply_pieces(DavClient& client, DavReply& reply, std::size_t limit,
                                   std::optional<std::chrono::steady_clock::time_point> deadline,
                                   const CancelToken& cancel,
                                   const std::function<Result<void>(std::string_view)>& take);

// The whole body within `limit` bytes and an optional overall deadline.
Result<std::string> dav_read_reply_body(
    DavClient& client, DavReply& reply, std::size_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline, const CancelToken& cancel);

struct DavListing {
  std::vector<DavResponse> responses;
  std::string url;  // the answering URL
};

// PROPFIND of one item (depth 0) or of a folder and its children (depth 1).
Result<DavListing> dav_propfind(DavClient& client, std::string url, bool depth1,
                                const CancelToken& cancel);

// The same with each response handed to `each` as the reply arrives, not kept; the answering
// URL. `expect` (if any) hears the length the reply announced (0: none) before the first
// response. A failure of the reading or of `each` ends it: what `each` was given then counts
// for nothing.
Result<std::string> dav_propfind_each(DavClient& client, std::string url, bool depth1,
                                      const CancelToken& cancel,
                                      const std::function<void(std::size_t)>& expect,
                                      const MultistatusStream::Sink& each);

}  // namespace tw::dav
