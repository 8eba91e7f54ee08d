/*
 * Sends AI requests over HTTPS and turns what comes back into JSON, a chat answer or an AiError. A
 * chat call goes from chat_complete through send_chat_request, which builds the request with
 * apply_auth_headers, sends it with execute_request and reads the result with read_reply. A
 * request holds only header names and prefixes until execute_request joins the key to them. One
 * process-wide map, guarded by params_mu, remembers the sampling parameters an OpenAI-compatible
 * endpoint refused, so that later calls leave them out from the start.
 */
#include "core/ai/client/client.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/utf8.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/json_answer.h"

namespace tw::ai {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A header line carries the key as given: a byte curl would pass on as it stands (CR, LF and
// the other controls) would end the line or start another, so such a key sends nothing.
bool header_safe(std::string_view key) {
  // The unsigned type matters: where char is signed, the bytes of a non-ASCII character would be
  // negative and count as below 0x20.
  for (unsigned char c : key)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The cast drops fractions, so one millisecond is added: with 0.4 ms left the wait is 1 ms, not 0.
// Zero is returned only once the end has passed.
milliseconds left_until(Clock::time_point end) {
  const auto now = Clock::now();
  if (now >= end) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(end - now) + milliseconds(1);
}

std::string timed_out_text(milliseconds total) {
  return fmt::format("Operation timed out after {} milliseconds", total.count());
}

// Both failure paths keep the key out of the text: the JSON reader's message is redacted here, and
// the classifier is handed the key along with the body.
AiResult<json> read_reply(const AiClient& client, const HttpReply& reply) {
  if (reply.status >= 200 && reply.status <= 299) {
    auto value = parse_json(reply.body);
    if (!value)
      return parse_fail(redact_key(json_reader_detail(value.error()), client.key.reveal()));
    return std::move(*value);
  }
  return ai_fail(
      classify_api_error(client.provider, reply.status, reply.body, client.key.reveal()));
}

// Hold this for any use of refused_params(), including reads, since requests run on several
// threads.
std::mutex params_mu;
std::map<std::string, RefusedParams>& refused_params() {
  static std::map<std::string, RefusedParams> map;
  return map;
}

}  // namespace

std::string provider_base_url(AiProvider provider) {
  std::string_view root = provider_api_root(provider);
  // Every root is an https address (the client speaks nothing else).
  constexpr std::string_view kHttps = "https://";
  if (root.starts_with(kHttps)) root.remove_prefix(kHttps.size());
  return std::string(root.substr(0, root.find('/')));
}

Result<std::shared_ptr<http::Client>> make_ai_http_client() {
  const AiDeployment& d = ai_deployment();
  return http::Client::create(
      {.https = true, .connect_timeout = d.connect_timeout, .ca_file = d.ca_file});
}

// Strips all trailing slashes, so "/v1//" becomes "/v1" and a path that starts with a slash can be
// appended directly. The time limits are copied now; a later change of the deployment does not
// reach this client. The enterprise target, guard and hook stay unset for the caller to fill in.
AiResult<AiClient> build_http_client(AiProvider provider, SecretText key, std::string base) {
  auto http = make_ai_http_client();
  if (!http) return ai_fail(AiError::network(http.error().message));
  while (base.ends_with('/')) base.pop_back();
  AiClient client;
  client.provider = provider;
  client.base = std::move(base);
  client.key = std::move(key);
  client.http = std::move(*http);
  client.gateway = provider == AiProvider::Veldra;
  client.total_timeout = ai_deployment().total_timeout;
  client.long_total_timeout = ai_deployment().long_total_timeout;
  return client;
}

AiRequest apply_auth_headers(const AiClient& client, std::string_view method,
                             std::string_view path) {
  AiRequest request;
  request.method = std::string(method);
  request.url = client.base + std::string(path);
  // An enterprise target decides the headers alone and returns before the provider switch, so none
  // of the built-in providers' headers are added.
  if (client.enterprise) {
    if (client.enterprise->kind == EnterpriseKind::OpenAiCompat)
      request.key_headers.push_back({"Authorization", "Bearer "});
    else
      request.key_headers.push_back({"api-key", ""});
    return request;
  }
  switch (client.provider) {
    case AiProvider::Anthropic:
      request.key_headers.push_back({"x-api-key", ""});
      request.headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
      break;
    case AiProvider::Veldra:
      request.key_headers.push_back({"Authorization", "Bearer "});
      request.key_headers.push_back({"X-User-Key", ""});
      break;
    default:
      request.key_headers.push_back({"Authorization", "Bearer "});
      break;
  }
  return request;
}

std::string error_chain_text(const AiClient& client, const http::TransportFailure& failure) {
  // The transport's text is its own message, then its causes after " | ".
  std::string_view text = failure.text;
  // Without a separator, npos makes substr keep the whole text. For "A | B" a built-in provider
  // reports "A" and an enterprise endpoint "A: B".
  const auto split = text.find(" | ");
  std::string out(text.substr(0, split));
  if (client.enterprise) {
    if (split != std::string_view::npos) out += ": " + std::string(text.substr(split + 3));
    if (!failure.refused.empty()) out += ": " + failure.refused;
  }
  return redact_key(out, client.key.reveal());
}

// One time limit covers the whole exchange: the end is fixed once, and the wait for the head and
// each read of the body get only what is left of it. The key checks come first, so a key that
// cannot be used causes no lookup and no connection.
AiResult<HttpReply> execute_request(const AiClient& client, const AiRequest& request,
                                    const CancelToken& cancel) {
  const std::string_view key = client.key.reveal();
  if (trim_white_space(key).empty()) return ai_fail(AiError::no_key(client.provider));
  if (!header_safe(key))
    return ai_fail(AiError::network("the key holds a character that a header cannot carry"));
  if (!client.http) return ai_fail(AiError::network("no HTTP client"));

  // Every line that carries the key is built in wiped pages and then in the transport's list.
  std::vector<SecretString> values;
  values.reserve(request.key_headers.size());
  http::Request out;
  out.method = request.method;
  out.url = request.url;
  out.headers = request.headers;
  if (request.body) out.headers.push_back({"Content-Type", "application/json"});
  // The values are built in the order of key_headers; the next loop pairs names and values by
  // index and depends on it.
  for (const auto& h : request.key_headers) {
    SecretString value(h.prefix.begin(), h.prefix.end());
    value.append(key.data(), key.size());
    values.push_back(std::move(value));
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    out.secret_headers.push_back({request.key_headers[i].name, values[i]});
  if (request.body) out.body = *request.body;

  const milliseconds total = request.total_timeout.value_or(client.total_timeout);
  // Set before the guard's lookup, so time spent there is taken off the waits that follow.
  const auto end = Clock::now() + total;
  if (client.guard) {
    auto pins = client.guard->pin(request.url, cancel);
    if (!pins) return ai_fail(AiError::network(redact_key(pins.error().message, key)));
    out.resolve = std::move(*pins);
    // The callback holds its own shared_ptr, which keeps the guard alive for as long as the
    // transport may call it.
    out.check_address = [guard = client.guard](const platform::ResolvedAddress& a) {
      return guard->check_connect(a);
    };
  }
  auto exchange = http::Exchange::start(*client.http, out);
  // The key lines must live until start has returned; they are dropped here, before the long wait.
  values.clear();
  if (!exchange) return ai_fail(AiError::network(redact_key(exchange.error().message, key)));
  http::Exchange& x = **exchange;

  // Cancellation is tested first, so a stopped request reports that and not a transport failure.
  // When neither applies, the only reason left for the wait to end is the time limit.
  const auto transport_error = [&]() -> AiError {
    if (x.cancelled()) return AiError::network(std::string(kCancelledText));
    if (x.failed()) return AiError::network(error_chain_text(client, x.failure()));
    return AiError::network(timed_out_text(total));
  };
  // A failure after the head is complete is not handled here; pour reports it below.
  if (!x.wait_head(left_until(end), cancel) || (x.failed() && !x.head_done()))
    return ai_fail(transport_error());

  HttpReply reply;
  reply.status = x.status();
  std::string body;
  bool too_large = false;
  // Checks the size before appending, so the buffer never grows past the cap: exactly
  // kMaxReplyBytes is accepted, one byte more is refused. Returning false makes pour fail, and
  // too_large is what tells that failure from a real transport error, hence it is tested first.
  const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
    if (body.size() + piece.size() > kMaxReplyBytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  for (;;) {
    auto done = x.pour(sink, left_until(end), cancel);
    if (!done) {
      if (too_large) return ai_fail(AiError::network(std::string(kReplyTooLargeText)));
      if (done.error().is(http::kCancelledKind))
        return ai_fail(AiError::network(std::string(kCancelledText)));
      if (done.error().is(http::kTimedOutKind))
        return ai_fail(AiError::network(timed_out_text(total)));
      return ai_fail(AiError::network(error_chain_text(client, x.failure())));
    }
    // False means that more of the body may follow, so the loop pours again with the time that is
    // left.
    if (*done) break;
  }
  reply.body = utf8_valid(body) ? std::move(body) : utf8_lossy(body);
  return reply;
}

AiResult<json> send_json_request(const AiClient& client, const AiRequest& request,
                                 const CancelToken& cancel) {
  auto reply = execute_request(client, request, cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_reply(client, *reply);
}

// Can be applied again to the same body: a field already removed is skipped, and the limit is
// renamed only while max_tokens is present. A limit of 60000 becomes max_completion_tokens 64000.
void put_sampling_params(ojson& body, RefusedParams refused, std::uint32_t token_limit) {
  if (!body.is_object()) return;
  if (refused.temperature) body.erase("temperature");
  if (refused.max_tokens && body.contains("max_tokens")) {
    body.erase("max_tokens");
    body["max_completion_tokens"] = raised_token_limit(token_limit);
  }
}

// Needs status 400, a phrase of refusal and the name of a parameter, all matched in lower case.
// "Unsupported value: 'temperature'" gives {true, false}; "temperature is out of range" gives
// none, as no phrase matches. The name max_completion_tokens does not contain "max_tokens" and so
// does not count as a refusal.
std::optional<RefusedParams> unsupported_param_in_error(unsigned status, std::string_view body) {
  if (status != 400) return std::nullopt;
  const std::string lower = ascii_lowered(body);
  const auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  if (!has("unsupported") && !has("not support") && !has("not_supported")) return std::nullopt;
  const RefusedParams named{has("temperature"), has("max_tokens")};
  if (!named.temperature && !named.max_tokens) return std::nullopt;
  return named;
}

// Adds to what is stored and never clears a flag. With temperature known and max_tokens refused
// now, it returns {true, true}, and the resend leaves out both.
RefusedParams remember_unsupported_param(const std::string& key, RefusedParams refused) {
  std::lock_guard lock(params_mu);
  RefusedParams& stored = refused_params()[key];
  stored.temperature = stored.temperature || refused.temperature;
  stored.max_tokens = stored.max_tokens || refused.max_tokens;
  return stored;
}

// Uses find so that asking about an unknown key adds no entry to the map.
RefusedParams param_known_unsupported(const std::string& key) {
  std::lock_guard lock(params_mu);
  const auto& map = refused_params();
  const auto it = map.find(key);
  return it == map.end() ? RefusedParams{} : it->second;
}

// An enterprise reply is inspected raw, before read_reply turns its status into an error, because
// the refusal is read from status and body. At most two requests go out: the reply to the resend
// is final, even if it refuses another parameter.
AiResult<json> send_chat_request(const AiClient& client, std::string_view path,
                                 std::string_view model, ojson body, std::uint32_t token_limit,
                                 const CancelToken& cancel) {
  const bool memory = client.enterprise && client.enterprise->kind == EnterpriseKind::OpenAiCompat;
  // The line break keeps the URL and the model name apart, so the same endpoint has a separate
  // memory for each model.
  const std::string memory_key = client.base + std::string(path) + "\n" + std::string(model);
  if (memory) put_sampling_params(body, param_known_unsupported(memory_key), token_limit);
  // Reads the body by reference at each call, so the resend carries the changed body.
  const auto build = [&] {
    AiRequest request = apply_auth_headers(client, "POST", path);
    request.body = to_json_text(body);
    if (token_limit >= kLongTokenLimit) request.total_timeout = client.long_total_timeout;
    return request;
  };
  const auto outcome = [&]() -> AiResult<json> {
    if (!client.enterprise) return send_json_request(client, build(), cancel);
    auto reply = execute_request(client, build(), cancel);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (memory) {
      if (const auto named = unsupported_param_in_error(reply->status, reply->body)) {
        put_sampling_params(body, remember_unsupported_param(memory_key, *named), token_limit);
        reply = execute_request(client, build(), cancel);
        if (!reply) return std::unexpected(std::move(reply.error()));
      }
    }
    return read_reply(client, *reply);
  }();
  // Runs after the outcome is settled, for success and failure alike, and once even when the
  // request was sent twice.
  if (client.request_hook) client.request_hook(client.provider);
  return outcome;
}

AiResult<ChatReply> chat_complete(const AiClient& client, std::string_view model,
                                  std::span<const ChatMessage> messages,
                                  std::span<const ChatImage> images, std::uint32_t token_limit,
                                  float temperature, bool cache, const CancelToken& cancel) {
  auto [path, body] =
      build_chat_request(client.provider, model, messages, images, token_limit, temperature);
  // The enterprise form replaces both the path and the body built above, while the reply is still
  // parsed by the client's provider.
  if (client.enterprise) {
    body = build_openai_body(client.enterprise->kind, model, messages, images, token_limit,
                             temperature);
    path = client.enterprise->chat_path;
  }
  if (cache && client.provider == AiProvider::Anthropic) mark_prompt_cache(body);
  auto value = send_chat_request(client, path, model, std::move(body), token_limit, cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  return parse_chat_reply(client.provider, *value);
}

AiResult<ChatReply> chat_complete_checked(const AiClient& client, std::string_view model,
                                          std::span<const ChatMessage> messages,
                                          std::uint32_t token_limit, float temperature,
                                          const CancelToken& cancel) {
  auto reply = chat_complete(client, model, messages, {}, token_limit, temperature, false, cancel);
  // Turns a usable but incomplete answer into an error, so a caller of this function never
  // receives half a text.
  if (reply && reply->truncated) return parse_fail(std::string(kCutOffText));
  return reply;
}

}  // namespace tw::ai
