/*
 * Turns a client configuration into a checked base URL, origin and HTTP client, then runs WebDAV
 * requests over it. `dav_send` loops over fresh exchanges, and each round asks the client's
 * `DavAuth` for an Authorization value before starting one and reports what came back. The
 * `DavReply` it returns still has its body unread, and the reading helpers pull that through
 * `pour` under a size limit and time limits. PROPFIND joins the two by feeding the pieces straight
 * into a multistatus parser. Uploads go around the loop through `DavPut`, in the order `start`,
 * `send`, `finish`. Both paths record in the client's `reached` and `lost` flags whether the
 * server answered.
 */
#include "core/dav/engine.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/tlspin/tlspin.h"

namespace tw::dav {

// ---- the client ----

DavClient::DavClient(DavClientConfig config)
    : config_(std::move(config)),
      peer_{config_.user, config_.host, config_.port, config_.connect_timeout_s,
            config_.read_timeout_s},
      auth_(DavAuthTarget{peer_, config_.https, config_.allow_plain}, config_.login_methods) {}

DavClient::~DavClient() = default;

// Everything that can be refused is checked before the object exists. The constructor leaves
// `pin_`, `base_`, `origin_` and `http_` unset, so only a client filled in at the end of this
// function is usable; `http()` would dereference null on a bare one.
Result<std::shared_ptr<DavClient>> DavClient::create(DavClientConfig config) {
  const std::string base =
      fmt::format("{}://{}:{}", config.https ? "https" : "http", config.host, config.port);
  // These characters would move the boundaries of the URL: with host "a@b" the "a" becomes user
  // information, and with "h/x" the port lands in the path. Spaces and line breaks have no place
  // in a host either. The colon is not refused here.
  if (config.host.empty() || config.host.find_first_of(" \t\r\n/@?#") != std::string::npos)
    return fail(std::string(kBadHostText), std::string(io_kind::kInvalidInput));
  // The slash gives the parser a root path; `base_` itself is kept without it, because `dav_url`
  // adds its own.
  auto origin = dav_origin_of(base + "/");
  if (!origin) return fail(std::string(kBadHostText), std::string(io_kind::kInvalidInput));
  std::optional<std::string> pin;
  // A pin given for plain http is ignored, not reported, and `pin()` then stays empty.
  if (config.https && config.cert_pin) {
    const auto normal = tlspin::normalize_cert_pin(*config.cert_pin);
    if (!normal) return fail(tlspin::cert_pin_format_error());
    pin.emplace();
    // Two hex digits become one byte, so the 64 digits give 32 bytes: "a3" is pushed as 163.
    // `std::stoi` throws on text that is not hex, so the loop relies on the normalised form.
    for (std::size_t i = 0; i < 64; i += 2)
      pin->push_back(char(std::stoi(normal->substr(i, 2), nullptr, 16)));
  }
  http::ClientConfig http_config;
  http_config.https = config.https;
  http_config.connect_timeout = std::chrono::seconds(config.connect_timeout_s);
  http_config.user_agent = "tarnwright-webdav";
  // This has to be a copy, since the same pin is moved into the client further down.
  http_config.pinned_sha256 = pin;
  auto http = http::Client::create(std::move(http_config));
  if (!http)
    return fail(fmt::format("無法建立 HTTP 用戶端:{}", http.error().message),
                std::string(io_kind::kOther));
  // The constructor is private, so `std::make_shared` could not call it. `config` is moved from
  // here on; host, port, time-outs and pin must have been read before this line.
  std::shared_ptr<DavClient> client(new DavClient(std::move(config)));
  client->pin_ = std::move(pin);
  client->base_ = base;
  client->origin_ = *origin;
  client->http_ = std::move(*http);
  return client;
}

// ---- one exchange ----

namespace {

// The widening comes before the multiplication: 5,000,000 seconds times 1000 would no longer fit
// in a 32-bit unsigned.
std::chrono::milliseconds request_limit(const DavClient& client) {
  return std::chrono::milliseconds(std::int64_t(client.peer().read_timeout_s) * 1000);
}

// Starts one attempt of `call` with the Authorization value `authorization`.
Result<std::unique_ptr<http::Exchange>> start_exchange(
    DavClient& client, const DavCall& call, const std::string& url,
    const std::optional<Secret>& authorization, std::optional<http::Upload> upload = std::nullopt) {
  http::Request request;
  request.method = call.method;
  request.url = url;
  request.headers = call.headers;
  // Bodies travel as the server stored them, never re-encoded on the way.
  request.headers.push_back({"Accept-Encoding", "identity"});
  // The view points into the caller's `Secret`, which therefore has to live at least until the
  // exchange has been started. Without a value the field stays as it was, and the request goes out
  // unsigned.
  if (authorization) request.authorization = authorization->view();
  if (call.body) request.body = *call.body;
  auto exchange = http::Exchange::start(client.http(), request, std::move(upload));
  if (!exchange)
    return fail(fmt::format("無法建立 HTTP 用戶端:{}", exchange.error().message),
                std::string(io_kind::kOther));
  return std::move(*exchange);
}

}  // namespace

DavReply::DavReply(std::unique_ptr<http::Exchange> exchange, std::string url)
    : exchange_(std::move(exchange)), url_(std::move(url)) {}
DavReply::DavReply(DavReply&&) noexcept = default;
DavReply& DavReply::operator=(DavReply&&) noexcept = default;
DavReply::~DavReply() = default;
// A moved-from reply holds a null exchange, so neither this nor the other accessors of the
// exchange may be called on it.
unsigned DavReply::status() const { return exchange_->status(); }
const std::vector<DavHeader>& DavReply::headers() const { return exchange_->headers(); }

Result<std::string> DavReply::read_piece(std::chrono::milliseconds limit,
                                         const CancelToken& cancel) {
  std::string piece;
  TW_TRY(exchange_->take_piece(piece, limit, cancel));
  return piece;
}

Result<bool> DavReply::pour(const std::function<bool(std::string_view)>& sink,
                            std::chrono::milliseconds limit, const CancelToken& cancel) {
  return exchange_->pour(sink, limit, cancel);
}

// ---- uploads ----

DavPut::DavPut(DavClient& client, std::unique_ptr<http::Exchange> exchange)
    : client_(&client), exchange_(std::move(exchange)) {}
// Moving hands over the exchange and copies the client pointer. The client is not owned, so it
// must outlive the upload.
DavPut::DavPut(DavPut&&) noexcept = default;
DavPut& DavPut::operator=(DavPut&&) noexcept = default;
DavPut::~DavPut() = default;

Result<DavPut> DavPut::start(DavClient& client, const std::string& url,
                             std::optional<std::uint64_t> length) {
  // The value is made for this method and URL before anything is sent, so a sign-in failure ends
  // the upload without a connection attempt.
  const std::optional<Secret> authorization = TW_TRY(client.auth().header("PUT", url));
  DavCall call;
  call.method = "PUT";
  call.url = url;
  call.headers = {{"content-type", "application/octet-stream"}};
  auto exchange = TW_TRY(start_exchange(client, call, url, authorization, http::Upload{length}));
  return DavPut(client, std::move(exchange));
}

// The exchange is checked on both sides of `offer`: before, so that no data is handed to a server
// that has already answered, and after, because the answer can come while `offer` waits. After
// `stopped` the caller gets the reason from `early_outcome`.
DavPut::Sent DavPut::send(std::string_view data) {
  if (exchange_->stopped_reading()) return Sent::stopped;
  if (!exchange_->offer(data, request_limit(*client_))) return Sent::timed_out;
  return exchange_->stopped_reading() ? Sent::stopped : Sent::taken;
}

// A reply head wins over a failure, so a status that arrived is reported even if the connection
// broke afterwards. With neither, the result is a time-out and the client's flags stay as they
// were. A 401 is returned like any other status; the sign-in state is not told about it.
Result<unsigned> DavPut::outcome() {
  if (exchange_->head_done()) {
    client_->set_reached(true);
    return exchange_->status();
  }
  if (exchange_->failed()) {
    client_->set_reached(false);
    return fail(dav_failure_error(client_->peer(), dav_failure_class(exchange_->failure())));
  }
  return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
}

// Empty means the server is still taking the body and the upload can go on.
std::optional<Result<unsigned>> DavPut::early_outcome() {
  if (!exchange_->stopped_reading()) return std::nullopt;
  return outcome();
}

// Failing to end the body is not final by itself: if the server sent its head meanwhile, for
// instance to refuse the upload, that status is still returned.
Result<unsigned> DavPut::finish() {
  if (!exchange_->end_body(request_limit(*client_)) && !exchange_->head_done())
    return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
  return outcome();
}

// ---- helpers ----

std::vector<std::string> dav_header_values(const std::vector<DavHeader>& headers,
                                           std::string_view name) {
  return http::header_values(headers, name);
}

std::string dav_url(std::string_view base, std::span<const std::string> segments, bool trailing) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(base);
  out += '/';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    // The byte must be unsigned: as a negative char, `c >> 4` would index before the start of
    // `kHex` for bytes from 0x80 up.
    for (unsigned char c : segments[i]) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += char(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  // Without segments the URL already ends in the slash after the base, and a second one would be
  // added.
  if (trailing && !segments.empty()) out += '/';
  return out;
}

// The first Content-Length decides and later ones are not looked at. A value with control or
// non-ASCII bytes gives the same result as a missing header, so callers treat the length as
// unknown.
std::optional<std::uint64_t> dav_content_length(const std::vector<DavHeader>& headers) {
  for (const auto& h : headers) {
    if (!ascii_iequal(h.name, "content-length")) continue;
    for (unsigned char c : h.value)
      if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return dav_parse_u64(trim_white_space(h.value));
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kNoTargetText = "WebDAV 伺服器要求重新導向,但沒有有效的目的地";

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The redirect target of `location` seen from `current`, checked against the client's origin.
Result<std::string> redirect_target(DavClient& client, const std::string& current,
                                    const std::vector<DavHeader>& head, std::string_view method,
                                    int followed) {
  // Only the first Location value counts. The checks run from the address to the method to the
  // count, so a PUT sent to another host reports the host, not the method.
  const auto values = dav_header_values(head, "location");
  if (values.empty() || values[0].empty())
    return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  for (unsigned char c : values[0])
    if (c != '\t' && (c < 32 || c > 126))
      return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // Setting a second URL on a handle that already holds one resolves it against the first, so a
  // relative Location works: "c" seen from "/a/b" becomes "/a/c". The flag keeps libcurl from
  // normalising the path.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, values[0].c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  char* raw = nullptr;
  // Each string libcurl returns must be released with `curl_free`, which accepts null, and `raw`
  // is cleared before it is used again. User information is refused even when the target is on the
  // same origin.
  const bool has_user = curl_url_get(u.get(), CURLUPART_USER, &raw, 0) == CURLUE_OK;
  curl_free(raw);
  raw = nullptr;
  const bool has_password = curl_url_get(u.get(), CURLUPART_PASSWORD, &raw, 0) == CURLUE_OK;
  curl_free(raw);
  raw = nullptr;
  if (has_user || has_password)
    return fail("WebDAV 伺服器要求重新導向到含帳號資訊的位址,基於安全已拒絕",
                std::string(io_kind::kPermissionDenied));
  if (curl_url_get(u.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw)
    return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  std::string target(raw);
  curl_free(raw);
  // The comparison uses the resolved URL, so relative and absolute targets pass the same test. It
  // must come before the target is returned, because `dav_send` next asks for an Authorization
  // value for that URL and sends it there.
  const auto there = dav_origin_of(target);
  if (!there || *there != client.origin())
    return fail(
        fmt::format("WebDAV 伺服器要求重新導向到其他主機或協定({}),基於安全已拒絕",
                    there ? fmt::format("{}://{}:{}", there->scheme, there->host, there->port)
                          : std::string()),
        std::string(io_kind::kPermissionDenied));
  if (method != "GET" && method != "PROPFIND")
    return fail(fmt::format("WebDAV 伺服器對 {} 要求重新導向,為避免重送資料已停止", method),
                std::string(io_kind::kUnsupported));
  // `followed` counts the redirects already taken: 0, 1 and 2 pass, and the fourth redirect, seen
  // with 3, is refused.
  if (followed >= 3)
    return fail("WebDAV 伺服器重新導向次數過多", std::string(io_kind::kInvalidData));
  return target;
}

}  // namespace

// The two counters and the 401 flag belong to the whole call and are not reset by a redirect or a
// sign-in. Each `continue` drops the old exchange and starts over with the current URL.
Result<DavReply> dav_send(DavClient& client, DavCall call) {
  const std::chrono::milliseconds head_limit = request_limit(client);
  std::string url = call.url;
  int redirects = 0, retries = 0;
  bool repeated_after_401 = false;
  for (;;) {
    // A cancel before the attempt starts stops it even when the server would answer at once.
    if (call.cancel.cancelled())
      return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
    // Asked anew in each round, since the URL may have changed by a redirect and the sign-in state
    // by a challenge.
    const std::optional<Secret> authorization = TW_TRY(client.auth().header(call.method, url));
    auto exchange = TW_TRY(start_exchange(client, call, url, authorization));
    const bool arrived = exchange->wait_head(head_limit, call.cancel);
    // Checked before the time-out branch, so that a cancel is not reported as a silent server and
    // does not mark the client as lost.
    if (exchange->cancelled()) return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
    if (!arrived || (!exchange->head_done() && !exchange->failed())) {
      client.set_reached(false);
      return fail(dav_failure_error(client.peer(), DavFailure::no_answer));
    }
    if (!exchange->head_done()) {
      const DavFailure cls = dav_failure_class(exchange->failure());
      // Only a broken connection is repeated. With `retries` at 0, 1 and 2 another attempt
      // follows, so a call makes at most four attempts that end this way.
      if (cls == DavFailure::broken && call.may_retry && retries < 3) {
        ++retries;
        continue;
      }
      client.set_reached(false);
      return fail(dav_failure_error(client.peer(), cls));
    }
    client.set_reached(true);
    const unsigned status = exchange->status();
    if (status == 401) {
      const auto challenges = dav_header_values(exchange->headers(), "www-authenticate");
      // No count of 401 replies is kept here: the loop ends when `challenged` fails. It is told
      // whether the refused request carried a value and whether an earlier 401 was already
      // answered in this call.
      TW_TRY(client.auth().challenged(challenges, authorization.has_value(), repeated_after_401));
      repeated_after_401 = true;
      continue;
    }
    // Reached for any status but 401, redirects and errors included, and before the redirect is
    // judged.
    client.auth().answered(authorization.has_value());
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      url = TW_TRY(redirect_target(client, url, exchange->headers(), call.method, redirects));
      ++redirects;
      continue;
    }
    // The status is not judged here, so a 404 or 500 is a successful result and the caller has to
    // look at `status()`.
    return DavReply(std::move(exchange), url);
  }
}

Result<void> dav_read_reply_pieces(DavClient& client, DavReply& reply, std::size_t limit,
                                   std::optional<std::chrono::steady_clock::time_point> deadline,
                                   const CancelToken& cancel,
                                   const std::function<Result<void>(std::string_view)>& take) {
  const auto too_large = [&] {
    return Error(fmt::format("WebDAV 回應過大(超過 {} KB),已停止", limit / 1024),
                 std::string(io_kind::kInvalidData));
  };
  // An announced length over the limit is refused before any of the body is read. The sink still
  // counts, as the header may be missing.
  if (auto announced = dav_content_length(reply.headers()); announced && *announced > limit)
    return fail(too_large());
  const std::chrono::milliseconds piece_limit = request_limit(client);
  const auto timed_out = [&] {
    // Tells the two time limits apart: past the overall deadline the listing text is used,
    // otherwise the server was silent for too long.
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return Error(fmt::format("WebDAV 資料夾清單在 {} 秒內沒有傳完,已停止", kListingTimeLimitS),
                   std::string(kTimedOutKind));
    return dav_failure_error(client.peer(), DavFailure::no_answer);
  };
  std::size_t total = 0;
  // Why the body was refused: too large, or the reader's own error.
  std::optional<Error> refused;
  // `pour` only learns that the sink said no, so the reason is kept in `refused` for the loop
  // below.
  const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
    // The piece is counted before `take` sees it, so `take` never receives more than `limit` bytes
    // in total: with a limit of 100 and 90 read, a piece of 10 passes and one of 11 is refused.
    if (total + piece.size() > limit) {
      refused = too_large();
      return false;
    }
    total += piece.size();
    if (auto taken = take(piece); !taken) {
      refused = std::move(taken.error());
      return false;
    }
    return true;
  };
  for (;;) {
    // The read time-out starts afresh for each wait, so a slow but steady body passes it; the
    // deadline is what bounds the whole. With 30 s per piece and 4 s left, the wait is 4 s.
    auto limit_now = piece_limit;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(timed_out());
      limit_now = std::min(limit_now, left);
    }
    auto poured = reply.pour(sink, limit_now, cancel);
    // Must come before the check of `poured`: a refusing sink also makes `pour` fail, and its
    // reason would otherwise be reported as a broken connection.
    if (refused) return fail(std::move(*refused));
    if (!poured) {
      if (poured.error().kind == http::kCancelledKind)
        return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
      if (poured.error().kind == http::kTimedOutKind) return fail(timed_out());
      return fail(dav_failure_error(client.peer(), DavFailure::broken));
    }
    // True means the body has ended; false means only that some of it was delivered, so the loop
    // waits for more.
    if (*poured) return {};
  }
}

Result<std::string> dav_read_reply_body(
    DavClient& client, DavReply& reply, std::size_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline, const CancelToken& cancel) {
  std::string body;
  // An announced length is taken at its word for the room only (it is within the limit).
  if (auto announced = dav_content_length(reply.headers()); announced && *announced <= limit) {
    body.reserve(std::size_t(*announced));
    TW_TRY(dav_read_reply_pieces(client, reply, limit, deadline, cancel,
                                 [&](std::string_view piece) -> Result<void> {
                                   body += piece;
                                   return {};
                                 }));
    return body;
  }
  // Without one the pieces are kept as they arrive and joined once at the end: the text is
  // then made at its size, where growing it as it came would touch up to four times as much.
  std::deque<std::string> pieces;
  std::size_t total = 0;
  TW_TRY(dav_read_reply_pieces(client, reply, limit, deadline, cancel,
                               [&](std::string_view piece) -> Result<void> {
                                 pieces.emplace_back(piece);
                                 total += piece.size();
                                 return {};
                               }));
  body.reserve(total);
  // Each piece is freed once it has been copied, so the pieces shrink while the text fills.
  while (!pieces.empty()) {
    body += pieces.front();
    pieces.pop_front();
  }
  return body;
}

namespace {

// Sends the PROPFIND and reads its multistatus reply as it arrives into the parser that `make`
// gives for the announced length; the answering URL and what the parser kept.
Result<DavListing> propfind_into(DavClient& client, std::string url, bool depth1,
                                 const CancelToken& cancel,
                                 const std::function<MultistatusStream(std::size_t)>& make) {
  static constexpr std::string_view kBody =
      R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>)"
      R"(<d:resourcetype/><d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop>)"
      R"(</d:propfind>)";
  // The clock starts before the request is sent, so sign-in, redirects and repeats use up part of
  // the time. It is only checked while the body is read, as `dav_send` does not get the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListingTimeLimitS);
  DavCall call;
  call.method = "PROPFIND";
  call.url = std::move(url);
  call.headers = {{"depth", depth1 ? "1" : "0"},
                  {"content-type", "application/xml; charset=utf-8"}};
  call.body = std::string(kBody);
  // PROPFIND changes nothing on the server and its body is a kept string, so sending it again is
  // harmless.
  call.may_retry = true;
  call.cancel = cancel;
  DavReply reply = TW_TRY(dav_send(client, std::move(call)));
  // Only 207 carries a multistatus body; a plain 200 is an error here too.
  if (reply.status() != 207) return fail(dav_status_error(client.peer(), reply.status()));
  // The body is read as it arrives: only the piece in hand and what the parser keeps of the
  // responses read so far are held, never the whole reply.
  const auto announced = dav_content_length(reply.headers());
  // Zero stands for an unknown length. An announced length over the cap also becomes zero, so the
  // parser never prepares for it, and the read below then refuses the reply.
  MultistatusStream parser =
      make(announced && *announced <= kMaxBodyBytes ? std::size_t(*announced) : 0);
  TW_TRY(dav_read_reply_pieces(client, reply, kMaxBodyBytes, deadline, cancel,
                               [&](std::string_view piece) { return parser.feed(piece); }));
  // Called only after the body ended normally; a failed or refused read has returned before this.
  auto responses = TW_TRY(parser.finish());
  return DavListing{std::move(responses), reply.url()};
}

// Depth 1 allows 200001 responses, one more than `kMaxEntries`, because the folder itself is
// listed along with its children. Depth 0 asks for one item and gets a cap of 4.
std::optional<std::size_t> propfind_cap(bool depth1) {
  return depth1 ? std::optional<std::size_t>(kMaxEntries + 1) : 4;
}

}  // namespace

Result<DavListing> dav_propfind(DavClient& client, std::string url, bool depth1,
                                const CancelToken& cancel) {
  return propfind_into(client, std::move(url), depth1, cancel, [&](std::size_t expected_bytes) {
    return MultistatusStream(propfind_cap(depth1), expected_bytes);
  });
}

Result<std::string> dav_propfind_each(DavClient& client, std::string url, bool depth1,
                                      const CancelToken& cancel,
                                      const std::function<void(std::size_t)>& expect,
                                      const MultistatusStream::Sink& each) {
  DavListing listing =
      TW_TRY(propfind_into(client, std::move(url), depth1, cancel, [&](std::size_t expected_bytes) {
        // Runs after the 207 has been checked and before the first byte is parsed, so a failed
        // request never calls it. The test is needed because calling an empty `std::function`
        // throws.
        if (expect) expect(expected_bytes);
        return MultistatusStream(propfind_cap(depth1), each);
      }));
  // The explicit move avoids a copy: a member of a local is not moved implicitly on return.
  return std::move(listing.url);
}

}  // namespace tw::dav
