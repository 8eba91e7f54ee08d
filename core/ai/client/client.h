#pragma once
// The client of one AI request: the provider, its API root, the key and (for a company's own
// endpoint) the endpoint's form and chat path, over one HTTP client; the start of every request
// (URL and the provider's key headers); sending with the time limits, the reply cap and the
// key kept out of every text; and the chat completion with its one resend without a sampling
// parameter an enterprise endpoint refused.
//
// Every call here blocks the calling thread (a task or job thread of the command layer, never
// the main thread) and is stopped by its cancel token.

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
#include "base/json.h"
#include "base/secret_text.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/client/chat_reply.h"
#include "core/ai/client/provider.h"
#include "core/http/http.h"

namespace tw::ai {

// The largest reply body read.
inline constexpr std::size_t kMaxReplyBytes = 32u << 20;
inline constexpr std::string_view kReplyTooLargeText = "AI 服務的回應太大(上限 32 MiB)";

struct EnterpriseTarget {
  EnterpriseKind kind = EnterpriseKind::OpenAiCompat;
  std::string chat_path;
};

// Where the connections of a client may go: looks a URL's host up, checks the addresses and
// gives them pinned for the transport, and checks each address the transport then connects to.
class ConnectGuard {
 public:
  virtual ~ConnectGuard() = default;
  // The transport's resolve entries ("host:port:addr,...") for `url`, or the refusal.
  virtual Result<std::vector<std::string>> pin(std::string_view url,
                                               const CancelToken& cancel) const = 0;
  // None when the connection may go to `address`, else the refusal.
  virtual std::optional<std::string> check_connect(const ::sockaddr* address,
                                                   unsigned length) const = 0;
};

struct AiClient {
  AiProvider provider = AiProvider::Veldra;
  std::string base;  // no trailing "/"
  SecretText key;    // sent in headers only
  std::optional<EnterpriseTarget> enterprise;
  std::shared_ptr<http::Client> http;
  bool gateway = false;  // provider is the credit gateway
  // Called once at the end of every chat request made with this client.
  std::function<void(AiProvider)> request_hook;
  // Enterprise only: the address policy of every connection.
  std::shared_ptr<const ConnectGuard> guard;
  // The time limits of this client's requests.
  std::chrono::milliseconds total_timeout{120000};
  std::chrono::milliseconds long_total_timeout{360000};
};

// The host of the provider's built-in API root, for display; empty for the enterprise provider.
std::string provider_base_url(AiProvider provider);

// The HTTP client of AI requests: HTTPS only, redirects handed back, no proxy, the deployment's
// connect time-out (10 s).
Result<std::shared_ptr<http::Client>> make_ai_http_client();

// A client for providers 0 to 3 with the built-in settings; `base` loses its trailing "/".
AiResult<AiClient> build_http_client(AiProvider provider, SecretText key, std::string base);

// A header that carries the key: its value is `prefix` followed by the key.
struct KeyHeader {
  std::string name;
  std::string prefix;
  bool operator==(const KeyHeader&) const = default;
};

struct AiRequest {
  std::string method;
  std::string url;
  std::vector<http::Header> headers;
  std::vector<KeyHeader> key_headers;
  std::optional<std::string> body;                         // JSON text
  std::optional<std::chrono::milliseconds> total_timeout;  // else the client's
};

// The request under construction: the client's base followed by `path`, with the provider's
// key headers.
AiRequest apply_auth_headers(const AiClient& client, std::string_view method,
                             std::string_view path);

// A transport failure's text: its own message, for an enterprise endpoint followed by its
// causes; the key removed.
std::string error_chain_text(const AiClient& client, const http::TransportFailure& failure);

struct HttpReply {
  unsigned status = 0;
  std::string body;  // valid UTF-8 (invalid sequences replaced)
};

// Sends the request and reads the whole reply (at most kMaxReplyBytes). A blank key is noKey
// before anything is sent; a key a header cannot carry (control characters), a transport
// failure, a time-out or an oversized reply is network.
AiResult<HttpReply> execute_request(const AiClient& client, const AiRequest& request,
                                    const CancelToken& cancel);
// execute_request, then a 2xx body read as JSON, another status classified.
AiResult<json> send_json_request(const AiClient& client, const AiRequest& request,
                                 const CancelToken& cancel);
AiResult<json> send_chat_request(const AiClient& client, std::string_view path,
                                 std::string_view model, ojson body, std::uint32_t token_limit,
                                 const CancelToken& cancel);

AiResult<ChatReply> chat_complete(const AiClient& client, std::string_view model,
                                  std::span<const ChatMessage> messages,
                                  std::span<const ChatImage> images, std::uint32_t token_limit,
                                  float temperature, bool cache, const CancelToken& cancel);
// chat_complete without images and cache; an answer cut at the output limit is a parse error.
AiResult<ChatReply> chat_complete_checked(const AiClient& client, std::string_view model,
                                          std::span<const ChatMessage> messages,
                                          std::uint32_t token_limit, float temperature,
                                          const CancelToken& cancel);

// The sampling parameters an openai-compat endpoint refused, per base, chat path and model.
struct RefusedParams {
  bool temperature = false;
  bool max_tokens = false;
  bool operator==(const RefusedParams&) const = default;
};

void put_sampling_params(ojson& body, RefusedParams refused, std::uint32_t token_limit);
std::optional<RefusedParams> unsupported_param_in_error(unsigned status, std::string_view body);
RefusedParams remember_unsupported_param(const std::string& key, RefusedParams refused);
RefusedParams param_known_unsupported(const std::string& key);

}  // namespace tw::ai
