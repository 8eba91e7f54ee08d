#include "core/dav/engine.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/tlspin/tlspin.h"

namespace tw::dav {

// ---- the client ----

struct DavClient::Locks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m;
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

std::once_flag curl_ready;

}  // namespace

// A multi handle with its one easy handle, as an exchange uses them.
struct HandlePair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The pairs that finished exchanges gave back, reset to their defaults. Building a pair costs a
// wake-up socket pair and, on the first transfer, a receive buffer of the piece size; a client
// that sends request after request takes a kept pair instead. Only a few are kept, for the
// exchanges that run at once; the rest are cleaned up.
struct DavClient::Handles {
  static constexpr std::size_t kKept = 4;
  std::mutex mu;
  std::vector<HandlePair> idle;

  HandlePair take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        HandlePair p = idle.back();
        idle.pop_back();
        return p;
      }
    }
    return HandlePair{curl_multi_init(), curl_easy_init()};
  }
  // `p` holds no transfer any more and its options are back at their defaults.
  void give_back(HandlePair p) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kKept) {
        idle.push_back(p);
        return;
      }
    }
    cleanup(p);
  }
  static void cleanup(HandlePair p) {
    if (p.easy) curl_easy_cleanup(p.easy);
    if (p.multi) curl_multi_cleanup(p.multi);
  }
  ~Handles() {
    for (HandlePair p : idle) cleanup(p);
  }
};

DavClient::DavClient(DavClientConfig config)
    : config_(std::move(config)),
      peer_{config_.user, config_.host, config_.port, config_.connect_timeout_s,
            config_.read_timeout_s},
      auth_(DavAuthTarget{peer_, config_.https, config_.allow_plain}, config_.login_methods),
      handles_(std::make_shared<Handles>()),
      locks_(std::make_unique<Locks>()) {}

Result<std::shared_ptr<DavClient>> DavClient::create(DavClientConfig config) {
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string base =
      fmt::format("{}://{}:{}", config.https ? "https" : "http", config.host, config.port);
  if (config.host.empty() || config.host.find_first_of(" \t\r\n/@?#") != std::string::npos)
    return fail(std::string(kBadHostText), std::string(io_kind::kInvalidInput));
  auto origin = dav_origin_of(base + "/");
  if (!origin) return fail(std::string(kBadHostText), std::string(io_kind::kInvalidInput));
  std::optional<std::string> pin;
  if (config.https && config.cert_pin) {
    const auto normal = tlspin::normalize_cert_pin(*config.cert_pin);
    if (!normal) return fail(tlspin::cert_pin_format_error());
    pin.emplace();
    for (std::size_t i = 0; i < 64; i += 2)
      pin->push_back(char(std::stoi(normal->substr(i, 2), nullptr, 16)));
  }
  std::shared_ptr<DavClient> client(new DavClient(std::move(config)));
  client->pin_ = std::move(pin);
  client->base_ = base;
  client->origin_ = *origin;
  CURLSH* share = curl_share_init();
  if (!share)
    return fail(fmt::format("無法建立 HTTP 用戶端:{}", "curl_share_init"),
                std::string(io_kind::kOther));
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &client->locks_->m);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  client->share_ = share;
  return client;
}

DavClient::~DavClient() {
  // The kept handles may still hold connections of the share: they go first. An exchange still
  // running keeps the cache alive and cleans its own pair up.
  {
    std::lock_guard lock(handles_->mu);
    for (HandlePair p : handles_->idle) Handles::cleanup(p);
    handles_->idle.clear();
  }
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

// ---- the pinned certificate ----

namespace {

// What the TLS context of one exchange checks: the pin, and what the server presented.
struct PinCheck {
  std::string pin;  // 32 bytes
  bool mismatch = false;
};

int verify_pinned(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<PinCheck*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int n = leaf ? i2d_X509(leaf, &der) : -1;
  if (n <= 0) {
    check->mismatch = true;
    return 0;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, std::size_t(n), digest);
  OPENSSL_free(der);
  const bool same = CRYPTO_memcmp(digest, check->pin.data(), sizeof digest) == 0;
  check->mismatch = !same;
  if (!same) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return same ? 1 : 0;
}

CURLcode pin_context(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_pinned, arg);
  return CURLE_OK;
}

}  // namespace

// ---- one exchange ----

// One HTTP exchange on its own multi handle, driven by the calling thread. The body is handed
// out in pieces: the write callback pauses the transfer while a piece waits, so a large body
// never piles up in memory.
class DavTransfer {
 public:
  static constexpr std::size_t kPiece = 256 * 1024;
  // The largest piece an upload hands over at once.
  static constexpr std::size_t kUploadPiece = 1024 * 1024;

  explicit DavTransfer(const DavClient& client) : handles_(client.handles()) {
    const HandlePair p = handles_->take();
    multi_ = p.multi;
    easy_ = p.easy;
  }
  ~DavTransfer() {
    if (multi_ && easy_) {
      // Removing a transfer that has not ended aborts it (its connection is closed, never
      // reused half read); the reset pair then serves the client's next exchange.
      curl_multi_remove_handle(multi_, easy_);
      curl_easy_reset(easy_);
      handles_->give_back(HandlePair{multi_, easy_});
    } else {
      DavClient::Handles::cleanup(HandlePair{multi_, easy_});
    }
    // The header list holds its own copy of the Authorization line: wipe it before it is freed.
    for (curl_slist* h = headers_; h; h = h->next)
      if (h->data) OPENSSL_cleanse(h->data, std::strlen(h->data));
    if (headers_) curl_slist_free_all(headers_);
  }
  DavTransfer(const DavTransfer&) = delete;
  DavTransfer& operator=(const DavTransfer&) = delete;

  bool ok() const { return multi_ && easy_; }

  // An upload: the body is what `offer` hands over until `end_body`, sent with a declared
  // length when `length` is set, else with chunked transfer coding.
  struct Upload {
    std::optional<std::uint64_t> length;
  };

  void setup(DavClient& client, const DavCall& call, const std::string& url,
             const std::optional<Secret>& authorization,
             const std::optional<Upload>& upload = std::nullopt) {
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(client.share()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "tarnwright-webdav");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(client.peer().connect_timeout_s) * 1000);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, client.https() ? "https" : "http");
    if (client.https()) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      if (client.pin()) {
        // The pin names the certificate itself: chain and name are not asked.
        pin_check_.pin = *client.pin();
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &pin_context);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &pin_check_);
      } else {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      }
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_.data());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &DavTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &DavTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    bool content_type = false;
    for (const auto& h : call.headers) {
      headers_ = curl_slist_append(headers_, (h.name + ": " + h.value).c_str());
      if (ascii_iequal(h.name, "content-type")) content_type = true;
    }
    headers_ = curl_slist_append(headers_, "Accept-Encoding: identity");
    headers_ = curl_slist_append(headers_, "Expect:");
    if (call.body && !content_type) headers_ = curl_slist_append(headers_, "Content-Type:");
    if (authorization) {
      auth_line_ = Secret("Authorization: " + authorization->view());
      headers_ = curl_slist_append(headers_, auth_line_.view().c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    if (call.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    if (call.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, call.body->data());
    }
    if (call.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // Larger pieces than curl's defaults: fewer callbacks and wake-ups per megabyte.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(kPiece));
    if (upload) {
      uploading_ = true;
      // Room for a whole written piece and its chunk header: one read and one chunk a piece.
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, long(kUploadPiece) + 64L);
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &DavTransfer::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      if (upload->length)
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(*upload->length));
    }
    curl_multi_add_handle(multi_, e);
  }

  // Hands `data` to the upload and drives the exchange until all of it was taken, the server
  // answered or the exchange ended (true), or `limit` passed (false).
  // The read callback copies straight from `data`, which is forgotten before this returns.
  bool offer(std::string_view data, std::chrono::milliseconds limit) {
    upload_ = data;
    upload_at_ = 0;
    resume_read();
    const bool done =
        run([this] { return upload_at_ >= upload_.size() || head_done_; }, limit, nullptr);
    upload_ = {};
    upload_at_ = 0;
    return done;
  }
  // The body is complete: drives the exchange until its reply has arrived (true) or `limit`
  // passed (false).
  bool end_body(std::chrono::milliseconds limit) {
    upload_ = {};
    upload_at_ = 0;
    upload_ended_ = true;
    resume_read();
    return run([this] { return finished_ || (head_done_ && body_.size() >= kPiece); }, limit,
               nullptr);
  }
  // The server answered or the exchange ended while the body was still being sent.
  bool stopped_reading() const { return head_done_ || finished_; }

  // Runs the exchange until `ready` holds, it ends, `limit` passes (false) or the cancel check
  // fires (cancelled set).
  template <class Ready>
  bool run(Ready ready, std::chrono::milliseconds limit, const CancelCheck& cancel) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = m->data.result;
        }
      }
      if (ready() || finished_) return true;
      if (cancel && cancel()) {
        cancelled_ = true;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      const auto wait = std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(20),
          std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
              std::chrono::milliseconds(1));
      curl_multi_poll(multi_, nullptr, 0, int(wait.count()), nullptr);
    }
  }

  bool head_done() const { return head_done_; }
  bool finished() const { return finished_; }
  bool cancelled() const { return cancelled_; }
  bool failed() const { return finished_ && result_ != CURLE_OK; }
  unsigned status() const { return status_; }
  const std::vector<DavHeader>& headers() const { return head_; }

  TransportFailure failure() const {
    TransportFailure f;
    f.text = curl_easy_strerror(result_);
    if (error_[0]) f.text += std::string(" | ") + error_.data();
    curl_off_t connected = 0;
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
    f.timed_out = result_ == CURLE_OPERATION_TIMEDOUT;
    f.pin_mismatch = pin_check_.mismatch;
    f.connect_phase = result_ == CURLE_COULDNT_RESOLVE_HOST || result_ == CURLE_COULDNT_CONNECT ||
                      result_ == CURLE_SSL_CONNECT_ERROR ||
                      result_ == CURLE_PEER_FAILED_VERIFICATION || connected == 0;
    return f;
  }

  // Hands the body to `sink` where curl delivers it, until some of it went there (false) or the
  // body ended (true); waits at most `limit` for more. For a reader that takes each piece at
  // once, as a listing's parser does: nothing is paused, held or copied here, so the bytes are
  // read where curl received them. A sink that answers false ends the exchange; what it
  // refused is the caller's to tell.
  Result<bool> pour(const std::function<bool(std::string_view)>& sink,
                    std::chrono::milliseconds limit, const CancelCheck& cancel) {
    const auto stopped = [] { return Error("the reader stopped", "stopped"); };
    poured_ = false;
    if (!body_.empty()) {
      // What arrived with the head, before there was a sink.
      poured_ = true;
      const bool taken = sink(body_);
      body_.clear();
      if (!taken) return fail(stopped());
    }
    sink_ = &sink;
    const struct Unset {
      DavTransfer* t;
      ~Unset() { t->sink_ = nullptr; }
    } unset{this};
    if (paused_) {
      // curl hands what it held back to the sink from within.
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    if (!sink_stopped_ && !poured_ && !finished_ &&
        !run([this] { return poured_ || sink_stopped_; }, limit, cancel))
      return fail(
          Error(cancelled_ ? "cancelled" : "timed out", cancelled_ ? "cancelled" : "timeout"));
    if (sink_thrown_) std::rethrow_exception(std::exchange(sink_thrown_, nullptr));
    if (sink_stopped_) return fail(stopped());
    if (failed()) return fail(Error("failed", "transport"));
    return finished_;
  }

  // The next piece of the body into `piece`, empty at the end.
  Result<void> take_piece(std::string& piece, std::chrono::milliseconds limit,
                          const CancelCheck& cancel) {
    piece.clear();
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    if (body_.empty() && !finished_) {
      if (!run([this] { return !body_.empty(); }, limit, cancel)) {
        return fail(
            Error(cancelled_ ? "cancelled" : "timed out", cancelled_ ? "cancelled" : "timeout"));
      }
    }
    if (body_.empty() && failed()) return fail(Error("failed", "transport"));
    std::swap(piece, body_);
    return {};
  }

 private:
  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<DavTransfer*>(user);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->head_.clear();
      t->status_ = dav_status_code(line).value_or(0);
    } else if (line.empty()) {
      if (t->status_ >= 200) t->head_done_ = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->head_.push_back({std::string(line.substr(0, colon)),
                          std::string(trim_white_space(line.substr(colon + 1)))});
    }
    return n;
  }

  void resume_read() {
    if (read_paused_) {
      read_paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
  }

  static std::size_t on_read(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<DavTransfer*>(user);
    const std::size_t room = size * n;
    const std::size_t left = t->upload_.size() - t->upload_at_;
    if (left > 0) {
      const std::size_t k = std::min(room, left);
      std::memcpy(data, t->upload_.data() + t->upload_at_, k);
      t->upload_at_ += k;
      return k;
    }
    if (t->upload_ended_) return 0;
    t->read_paused_ = true;
    return CURL_READFUNC_PAUSE;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<DavTransfer*>(user);
    if (t->sink_) {
      t->poured_ = true;
      // Nothing may be thrown through curl: it is thrown again once curl has returned.
      try {
        if ((*t->sink_)(std::string_view(data, n))) return n;
      } catch (...) {
        t->sink_thrown_ = std::current_exception();
      }
      // Anything but n ends the transfer.
      t->sink_stopped_ = true;
      return 0;
    }
    if (t->body_.size() >= kPiece) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // A new piece gets its room at once rather than growing through every size below it.
    if (t->body_.empty()) t->body_.reserve(std::max(kPiece, n));
    t->body_.append(data, n);
    return n;
  }

  std::shared_ptr<DavClient::Handles> handles_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  Secret auth_line_;
  std::array<char, CURL_ERROR_SIZE> error_{};
  std::vector<DavHeader> head_;
  unsigned status_ = 0;
  bool head_done_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::string body_;
  // While `pour` runs: where the body goes, whether some went there, whether it refused some.
  const std::function<bool(std::string_view)>* sink_ = nullptr;
  bool poured_ = false;
  bool sink_stopped_ = false;
  std::exception_ptr sink_thrown_;
  PinCheck pin_check_;
  bool uploading_ = false;
  bool upload_ended_ = false;
  bool read_paused_ = false;
  std::string_view upload_;  // the bytes being offered, only while `offer` runs
  std::size_t upload_at_ = 0;
};

DavReply::DavReply(std::unique_ptr<DavTransfer> transfer, std::string url)
    : transfer_(std::move(transfer)), url_(std::move(url)) {}
DavReply::DavReply(DavReply&&) noexcept = default;
DavReply& DavReply::operator=(DavReply&&) noexcept = default;
DavReply::~DavReply() = default;
unsigned DavReply::status() const { return transfer_->status(); }
const std::vector<DavHeader>& DavReply::headers() const { return transfer_->headers(); }

Result<std::string> DavReply::read_piece(std::chrono::milliseconds limit,
                                         const CancelCheck& cancel) {
  std::string piece;
  TW_TRY(transfer_->take_piece(piece, limit, cancel));
  return piece;
}

Result<bool> DavReply::pour(const std::function<bool(std::string_view)>& sink,
                            std::chrono::milliseconds limit, const CancelCheck& cancel) {
  return transfer_->pour(sink, limit, cancel);
}

// ---- uploads ----

DavPut::DavPut(DavClient& client, std::unique_ptr<DavTransfer> transfer)
    : client_(&client), transfer_(std::move(transfer)) {}
DavPut::DavPut(DavPut&&) noexcept = default;
DavPut& DavPut::operator=(DavPut&&) noexcept = default;
DavPut::~DavPut() = default;

Result<DavPut> DavPut::start(DavClient& client, const std::string& url,
                             std::optional<std::uint64_t> length) {
  const std::optional<Secret> authorization = TW_TRY(client.auth().header("PUT", url));
  auto transfer = std::make_unique<DavTransfer>(client);
  if (!transfer->ok())
    return fail(fmt::format("無法建立 HTTP 用戶端:{}", "curl_easy_init"),
                std::string(io_kind::kOther));
  DavCall call;
  call.method = "PUT";
  call.url = url;
  call.headers = {{"content-type", "application/octet-stream"}};
  transfer->setup(client, call, url, authorization, DavTransfer::Upload{length});
  return DavPut(client, std::move(transfer));
}

DavPut::Sent DavPut::send(std::string_view data) {
  const std::chrono::milliseconds limit(std::int64_t(client_->peer().read_timeout_s) * 1000);
  if (transfer_->stopped_reading()) return Sent::stopped;
  if (!transfer_->offer(data, limit)) return Sent::timed_out;
  return transfer_->stopped_reading() ? Sent::stopped : Sent::taken;
}

Result<unsigned> DavPut::outcome() {
  if (transfer_->head_done()) {
    client_->set_reached(true);
    return transfer_->status();
  }
  if (transfer_->failed()) {
    client_->set_reached(false);
    return fail(dav_failure_error(client_->peer(), dav_failure_class(transfer_->failure())));
  }
  return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
}

std::optional<Result<unsigned>> DavPut::early_outcome() {
  if (!transfer_->stopped_reading()) return std::nullopt;
  return outcome();
}

Result<unsigned> DavPut::finish() {
  const std::chrono::milliseconds limit(std::int64_t(client_->peer().read_timeout_s) * 1000);
  if (!transfer_->end_body(limit) && !transfer_->head_done())
    return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
  return outcome();
}

// ---- helpers ----

std::vector<std::string> dav_header_values(const std::vector<DavHeader>& headers,
                                           std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) out.push_back(h.value);
  return out;
}

std::string dav_url(std::string_view base, std::span<const std::string> segments, bool trailing) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(base);
  out += '/';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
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
  if (trailing && !segments.empty()) out += '/';
  return out;
}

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
  const auto values = dav_header_values(head, "location");
  if (values.empty() || values[0].empty())
    return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  for (unsigned char c : values[0])
    if (c != '\t' && (c < 32 || c > 126))
      return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, values[0].c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return fail(std::string(kNoTargetText), std::string(io_kind::kInvalidData));
  char* raw = nullptr;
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
  if (followed >= 3)
    return fail("WebDAV 伺服器重新導向次數過多", std::string(io_kind::kInvalidData));
  return target;
}

}  // namespace

Result<DavReply> dav_send(DavClient& client, DavCall call) {
  const std::chrono::milliseconds head_limit(std::int64_t(client.peer().read_timeout_s) * 1000);
  std::string url = call.url;
  int redirects = 0, retries = 0;
  bool repeated_after_401 = false;
  for (;;) {
    // A cancel before the attempt starts stops it even when the server would answer at once.
    if (call.cancel && call.cancel())
      return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
    const std::optional<Secret> authorization = TW_TRY(client.auth().header(call.method, url));
    auto transfer = std::make_unique<DavTransfer>(client);
    if (!transfer->ok())
      return fail(fmt::format("無法建立 HTTP 用戶端:{}", "curl_easy_init"),
                  std::string(io_kind::kOther));
    transfer->setup(client, call, url, authorization);
    const bool arrived =
        transfer->run([&] { return transfer->head_done(); }, head_limit, call.cancel);
    if (transfer->cancelled()) return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
    if (!arrived || (!transfer->head_done() && !transfer->failed())) {
      client.set_reached(false);
      return fail(dav_failure_error(client.peer(), DavFailure::no_answer));
    }
    if (!transfer->head_done()) {
      const DavFailure cls = dav_failure_class(transfer->failure());
      if (cls == DavFailure::broken && call.may_retry && retries < 3) {
        ++retries;
        continue;
      }
      client.set_reached(false);
      return fail(dav_failure_error(client.peer(), cls));
    }
    client.set_reached(true);
    const unsigned status = transfer->status();
    if (status == 401) {
      const auto challenges = dav_header_values(transfer->headers(), "www-authenticate");
      TW_TRY(client.auth().challenged(challenges, authorization.has_value(), repeated_after_401));
      repeated_after_401 = true;
      continue;
    }
    client.auth().answered(authorization.has_value());
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      url = TW_TRY(redirect_target(client, url, transfer->headers(), call.method, redirects));
      ++redirects;
      continue;
    }
    return DavReply(std::move(transfer), url);
  }
}

Result<void> dav_read_reply_pieces(DavClient& client, DavReply& reply, std::size_t limit,
                                   std::optional<std::chrono::steady_clock::time_point> deadline,
                                   const CancelCheck& cancel,
                                   const std::function<Result<void>(std::string_view)>& take) {
  const auto too_large = [&] {
    return Error(fmt::format("WebDAV 回應過大(超過 {} KB),已停止", limit / 1024),
                 std::string(io_kind::kInvalidData));
  };
  if (auto announced = dav_content_length(reply.headers()); announced && *announced > limit)
    return fail(too_large());
  const std::chrono::milliseconds piece_limit(std::int64_t(client.peer().read_timeout_s) * 1000);
  const auto timed_out = [&] {
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return Error(fmt::format("WebDAV 資料夾清單在 {} 秒內沒有傳完,已停止", kListingTimeLimitS),
                   std::string(kTimedOutKind));
    return dav_failure_error(client.peer(), DavFailure::no_answer);
  };
  std::size_t total = 0;
  // Why the body was refused: too large, or the reader's own error.
  std::optional<Error> refused;
  const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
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
    auto limit_now = piece_limit;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(timed_out());
      limit_now = std::min(limit_now, left);
    }
    auto poured = reply.pour(sink, limit_now, cancel);
    if (refused) return fail(std::move(*refused));
    if (!poured) {
      if (poured.error().kind == "cancelled")
        return fail(dav_failure_error(client.peer(), DavFailure::cancelled));
      if (poured.error().kind == "timeout") return fail(timed_out());
      return fail(dav_failure_error(client.peer(), DavFailure::broken));
    }
    if (*poured) return {};
  }
}

Result<std::string> dav_read_reply_body(
    DavClient& client, DavReply& reply, std::size_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline, const CancelCheck& cancel) {
  std::string body;
  // An announced length is taken at its word for the room only (it is within the limit).
  if (auto announced = dav_content_length(reply.headers()); announced && *announced <= limit)
    body.reserve(std::size_t(*announced));
  TW_TRY(dav_read_reply_pieces(client, reply, limit, deadline, cancel,
                               [&](std::string_view piece) -> Result<void> {
                                 body += piece;
                                 return {};
                               }));
  return body;
}

namespace {

// Sends the PROPFIND and reads its multistatus reply as it arrives into the parser that `make`
// gives for the announced length; the answering URL and what the parser kept.
Result<DavListing> propfind_into(DavClient& client, std::string url, bool depth1,
                                 const CancelCheck& cancel,
                                 const std::function<MultistatusStream(std::size_t)>& make) {
  static constexpr std::string_view kBody =
      R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>)"
      R"(<d:resourcetype/><d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop>)"
      R"(</d:propfind>)";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListingTimeLimitS);
  DavCall call;
  call.method = "PROPFIND";
  call.url = std::move(url);
  call.headers = {{"depth", depth1 ? "1" : "0"},
                  {"content-type", "application/xml; charset=utf-8"}};
  call.body = std::string(kBody);
  call.may_retry = true;
  call.cancel = cancel;
  DavReply reply = TW_TRY(dav_send(client, std::move(call)));
  if (reply.status() != 207) return fail(dav_status_error(client.peer(), reply.status()));
  // The body is read as it arrives: only the piece in hand and what the parser keeps of the
  // responses read so far are held, never the whole reply.
  const auto announced = dav_content_length(reply.headers());
  MultistatusStream parser =
      make(announced && *announced <= kMaxBodyBytes ? std::size_t(*announced) : 0);
  TW_TRY(dav_read_reply_pieces(client, reply, kMaxBodyBytes, deadline, cancel,
                               [&](std::string_view piece) { return parser.feed(piece); }));
  auto responses = TW_TRY(parser.finish());
  return DavListing{std::move(responses), reply.url()};
}

std::optional<std::size_t> propfind_cap(bool depth1) {
  return depth1 ? std::optional<std::size_t>(kMaxEntries + 1) : 4;
}

}  // namespace

Result<DavListing> dav_propfind(DavClient& client, std::string url, bool depth1,
                                const CancelCheck& cancel) {
  return propfind_into(client, std::move(url), depth1, cancel, [&](std::size_t expected_bytes) {
    return MultistatusStream(propfind_cap(depth1), expected_bytes);
  });
}

Result<std::string> dav_propfind_each(DavClient& client, std::string url, bool depth1,
                                      const CancelCheck& cancel,
                                      const std::function<void(std::size_t)>& expect,
                                      const MultistatusStream::Sink& each) {
  DavListing listing =
      TW_TRY(propfind_into(client, std::move(url), depth1, cancel, [&](std::size_t expected_bytes) {
        if (expect) expect(expected_bytes);
        return MultistatusStream(propfind_cap(depth1), each);
      }));
  return std::move(listing.url);
}

}  // namespace tw::dav
