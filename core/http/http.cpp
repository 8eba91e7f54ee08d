#include "core/http/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "base/utf8.h"

namespace tw::http {

namespace {

std::once_flag curl_ready;

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

// A multi handle with its one easy handle, as an exchange uses them.
struct HandlePair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void cleanup(HandlePair p) {
  if (p.easy) curl_easy_cleanup(p.easy);
  if (p.multi) curl_multi_cleanup(p.multi);
}

// The pairs that finished exchanges gave back, reset to their defaults. Building a pair costs a
// wake-up socket pair and, on the first transfer, a receive buffer of the piece size; a client
// that sends request after request takes a kept pair instead. Only a few are kept, for the
// exchanges that run at once; the rest are cleaned up. Shared with the exchanges, so that one
// still running when its client goes can still give its pair back.
struct Handles {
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
  void clear() {
    std::lock_guard lock(mu);
    for (HandlePair p : idle) cleanup(p);
    idle.clear();
  }
  ~Handles() { clear(); }
};

// The connection cache of a client's exchanges. An exchange still running when its client goes
// keeps it alive: it holds connections of the share.
struct Share {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLSH* share = nullptr;
  ~Share() {
    if (share) curl_share_cleanup(share);
  }
};

}  // namespace

struct Client::Impl {
  std::shared_ptr<Share> share = std::make_shared<Share>();
  std::shared_ptr<Handles> handles = std::make_shared<Handles>();
};

Client::Client(ClientConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

Client::~Client() {
  // The kept handles may still hold connections of the share: they go first.
  impl_->handles->clear();
}

Result<std::shared_ptr<Client>> Client::create(ClientConfig config) {
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<Client> client(new Client(std::move(config)));
  Share& s = *client->impl_->share;
  s.share = curl_share_init();
  if (!s.share) return fail(std::string("curl_share_init"));
  curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s.locks);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return client;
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
  const bool same = check->pin.size() == sizeof digest &&
                    CRYPTO_memcmp(digest, check->pin.data(), sizeof digest) == 0;
  check->mismatch = !same;
  if (!same) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return same ? 1 : 0;
}

CURLcode pin_context(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_pinned, arg);
  return CURLE_OK;
}

// The status of a status line ("HTTP/1.1 207 Multi-Status"): the three digits after its first
// space.
unsigned status_of_line(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  unsigned code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const unsigned d = unsigned(static_cast<unsigned char>(line[i])) - '0';
    if (d > 9) return 0;
    code = code * 10 + d;
  }
  if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
  return code;
}

}  // namespace

// ---- one exchange ----

// One HTTP exchange on its own multi handle, driven by the calling thread. The body is handed
// out in pieces: the write callback pauses the transfer while a piece waits, so a large body
// never piles up in memory.
struct Exchange::Impl {
  explicit Impl(const Client& client) : share(client.impl_->share), handles(client.impl_->handles) {
    const HandlePair p = handles->take();
    multi = p.multi;
    easy = p.easy;
  }
  ~Impl() {
    if (multi && easy) {
      // Removing a transfer that has not ended aborts it; the reset pair then serves the
      // client's next exchange.
      curl_multi_remove_handle(multi, easy);
      curl_easy_reset(easy);
      handles->give_back(HandlePair{multi, easy});
    } else {
      cleanup(HandlePair{multi, easy});
    }
    // The header list holds its own copy of the Authorization line: wipe it before it is freed.
    for (curl_slist* h = header_list; h; h = h->next)
      if (h->data) OPENSSL_cleanse(h->data, std::strlen(h->data));
    if (header_list) curl_slist_free_all(header_list);
    if (resolve_list) curl_slist_free_all(resolve_list);
  }

  bool ok() const { return multi && easy; }

  void setup(const Client& client, const Request& request, const std::optional<Upload>& upload) {
    const ClientConfig& config = client.config();
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, share->share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (!config.user_agent.empty())
      curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(config.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, config.https ? "https" : "http");
    if (config.https) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      if (config.pinned_sha256) {
        // The pin names the certificate itself: chain and name are not asked.
        pin_check.pin = *config.pinned_sha256;
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &pin_context);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &pin_check);
      } else {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      }
      if (config.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, config.ca_file->c_str());
    }
    if (!request.resolve.empty()) {
      for (const auto& entry : request.resolve)
        resolve_list = curl_slist_append(resolve_list, entry.c_str());
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list);
    }
    if (request.check_address) {
      check_address = request.check_address;
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    bool content_type = false;
    for (const auto& h : request.headers) {
      header_list = curl_slist_append(header_list, (h.name + ": " + h.value).c_str());
      if (ascii_iequal(h.name, "content-type")) content_type = true;
    }
    header_list = curl_slist_append(header_list, "Expect:");
    if (request.body && !content_type)
      header_list = curl_slist_append(header_list, "Content-Type:");
    if (!request.authorization.empty()) {
      std::string line = "Authorization: ";
      line += request.authorization;
      header_list = curl_slist_append(header_list, line.c_str());
      OPENSSL_cleanse(line.data(), line.size());
    }
    for (const auto& h : request.secret_headers) {
      std::string line(h.name);
      line += ": ";
      line += h.value;
      header_list = curl_slist_append(header_list, line.c_str());
      OPENSSL_cleanse(line.data(), line.size());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body->data());
    }
    if (request.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // Larger pieces than curl's defaults: fewer callbacks and wake-ups per megabyte.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(kPiece));
    if (upload) {
      // Room for a whole written piece and its chunk header: one read and one chunk a piece.
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, long(kUploadPiece) + 64L);
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      if (upload->length)
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(*upload->length));
    }
    curl_multi_add_handle(multi, e);
  }

  // Runs the exchange until `ready` holds, it ends, `limit` passes (false) or `cancel` is raised
  // (cancelled set). A raised token wakes the wait at once.
  template <class Ready>
  bool run(Ready ready, std::chrono::milliseconds limit, const CancelToken& cancel) {
    const auto end = std::chrono::steady_clock::now() + limit;
    CancelCallback wake;
    if (cancel.can_cancel()) wake = cancel.on_cancel([m = multi] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      if (ready() || finished) return true;
      if (cancel.cancelled()) {
        was_cancelled = true;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                        std::chrono::milliseconds(1);
      curl_multi_poll(multi, nullptr, 0, int(std::min<std::int64_t>(wait.count(), 1 << 30)),
                      nullptr);
    }
  }

  Error wait_error() const {
    return was_cancelled ? Error("cancelled", std::string(kCancelledKind))
                         : Error("timed out", std::string(kTimedOutKind));
  }

  Result<bool> pour(const std::function<bool(std::string_view)>& to,
                    std::chrono::milliseconds limit, const CancelToken& cancel) {
    const auto stopped = [] { return Error("the reader stopped", std::string(kStoppedKind)); };
    poured = false;
    if (!body.empty()) {
      // What arrived with the head, before there was a sink.
      poured = true;
      const bool taken = to(body);
      body.clear();
      if (!taken) return fail(stopped());
    }
    sink = &to;
    const struct Unset {
      Impl* t;
      ~Unset() { t->sink = nullptr; }
    } unset{this};
    if (paused) {
      // curl hands what it held back to the sink from within.
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    if (!sink_stopped && !poured && !finished &&
        !run([this] { return poured || sink_stopped; }, limit, cancel))
      return fail(wait_error());
    if (sink_thrown) std::rethrow_exception(std::exchange(sink_thrown, nullptr));
    if (sink_stopped) return fail(stopped());
    if (failed()) return fail(Error("failed", std::string(kTransportKind)));
    return finished;
  }

  Result<void> take_piece(std::string& piece, std::chrono::milliseconds limit,
                          const CancelToken& cancel) {
    piece.clear();
    if (paused) {
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    if (body.empty() && !finished && !run([this] { return !body.empty(); }, limit, cancel))
      return fail(wait_error());
    if (body.empty() && failed()) return fail(Error("failed", std::string(kTransportKind)));
    std::swap(piece, body);
    return {};
  }

  bool failed() const { return finished && result != CURLE_OK; }

  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Impl*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && t->check_address) {
      std::optional<std::string> refusal;
      try {
        refusal = t->check_address(&address->addr, address->addrlen);
      } catch (...) {
        refusal = "the address check failed";
      }
      if (refusal) {
        t->refused = std::move(*refusal);
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Impl*>(user);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->head.clear();
      t->status = status_of_line(line);
    } else if (line.empty()) {
      if (t->status >= 200) t->head_done = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->head.push_back({std::string(line.substr(0, colon)),
                         std::string(trim_white_space(line.substr(colon + 1)))});
    }
    return n;
  }

  void resume_read() {
    if (read_paused) {
      read_paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }

  static std::size_t on_read(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Impl*>(user);
    const std::size_t room = size * n;
    const std::size_t left = t->upload.size() - t->upload_at;
    if (left > 0) {
      const std::size_t k = std::min(room, left);
      std::memcpy(data, t->upload.data() + t->upload_at, k);
      t->upload_at += k;
      return k;
    }
    if (t->upload_ended) return 0;
    t->read_paused = true;
    return CURL_READFUNC_PAUSE;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Impl*>(user);
    if (t->sink) {
      t->poured = true;
      // Nothing may be thrown through curl: it is thrown again once curl has returned.
      try {
        if ((*t->sink)(std::string_view(data, n))) return n;
      } catch (...) {
        t->sink_thrown = std::current_exception();
      }
      // Anything but n ends the transfer.
      t->sink_stopped = true;
      return 0;
    }
    if (t->body.size() >= kPiece) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // A new piece gets its room at once rather than growing through every size below it.
    if (t->body.empty()) t->body.reserve(std::max(kPiece, n));
    t->body.append(data, n);
    return n;
  }

  std::shared_ptr<Share> share;
  std::shared_ptr<Handles> handles;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  AddressCheck check_address;
  std::string refused;
  std::array<char, CURL_ERROR_SIZE> error{};
  std::vector<Header> head;
  unsigned status = 0;
  bool head_done = false;
  bool finished = false;
  bool was_cancelled = false;
  bool paused = false;
  CURLcode result = CURLE_OK;
  std::string body;
  // While `pour` runs: where the body goes, whether some went there, whether it refused some.
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool poured = false;
  bool sink_stopped = false;
  std::exception_ptr sink_thrown;
  PinCheck pin_check;
  bool upload_ended = false;
  bool read_paused = false;
  std::string_view upload;  // the bytes being offered, only while `offer` runs
  std::size_t upload_at = 0;
};

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::~Exchange() = default;

Result<std::unique_ptr<Exchange>> Exchange::start(Client& client, const Request& request,
                                                  std::optional<Upload> upload) {
  auto impl = std::make_unique<Impl>(client);
  if (!impl->ok()) return fail(std::string("curl_easy_init"));
  impl->setup(client, request, upload);
  return std::unique_ptr<Exchange>(new Exchange(std::move(impl)));
}

bool Exchange::wait_head(std::chrono::milliseconds limit, const CancelToken& cancel) {
  return impl_->run([this] { return impl_->head_done; }, limit, cancel);
}

bool Exchange::head_done() const { return impl_->head_done; }
bool Exchange::finished() const { return impl_->finished; }
bool Exchange::cancelled() const { return impl_->was_cancelled; }
bool Exchange::failed() const { return impl_->failed(); }
unsigned Exchange::status() const { return impl_->status; }
const std::vector<Header>& Exchange::headers() const { return impl_->head; }

TransportFailure Exchange::failure() const {
  const Impl& t = *impl_;
  TransportFailure f;
  f.text = curl_easy_strerror(t.result);
  if (t.error[0]) f.text += std::string(" | ") + t.error.data();
  curl_off_t connected = 0;
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
  f.timed_out = t.result == CURLE_OPERATION_TIMEDOUT;
  f.pin_mismatch = t.pin_check.mismatch;
  f.refused = t.refused;
  f.connect_phase = t.result == CURLE_COULDNT_RESOLVE_HOST || t.result == CURLE_COULDNT_CONNECT ||
                    t.result == CURLE_SSL_CONNECT_ERROR ||
                    t.result == CURLE_PEER_FAILED_VERIFICATION || connected == 0;
  return f;
}

Result<bool> Exchange::pour(const std::function<bool(std::string_view)>& sink,
                            std::chrono::milliseconds limit, const CancelToken& cancel) {
  return impl_->pour(sink, limit, cancel);
}

Result<void> Exchange::take_piece(std::string& piece, std::chrono::milliseconds limit,
                                  const CancelToken& cancel) {
  return impl_->take_piece(piece, limit, cancel);
}

bool Exchange::offer(std::string_view data, std::chrono::milliseconds limit) {
  Impl& t = *impl_;
  t.upload = data;
  t.upload_at = 0;
  t.resume_read();
  const bool done =
      t.run([&t] { return t.upload_at >= t.upload.size() || t.head_done; }, limit, {});
  t.upload = {};
  t.upload_at = 0;
  return done;
}

bool Exchange::end_body(std::chrono::milliseconds limit) {
  Impl& t = *impl_;
  t.upload = {};
  t.upload_at = 0;
  t.upload_ended = true;
  t.resume_read();
  return t.run([&t] { return t.finished || (t.head_done && t.body.size() >= kPiece); }, limit, {});
}

bool Exchange::stopped_reading() const { return impl_->head_done || impl_->finished; }

std::vector<std::string> header_values(const std::vector<Header>& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) out.push_back(h.value);
  return out;
}

}  // namespace tw::http
