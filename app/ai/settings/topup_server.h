#pragma once
// The local top-up page: a small HTTP server on 127.0.0.1 that serves the page loading the
// credit gateway's checkout script and takes back the user key the checkout reports. Only the
// loopback names with the bound port are answered (the Host header compared exactly), the page
// and the key callback need the top-up's one-time token (compared in constant time), a callback
// body of 4,097 bytes or more is refused, and nothing about a request is logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"

namespace tw::app {

inline constexpr std::uint16_t kTopupPort = 39461;
inline constexpr std::size_t kTopupBodyLimit = 4096;  // the largest callback body read

struct TopupRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct TopupResponse {
  int status = 404;
  std::string content_type = "text/plain; charset=UTF-8";
  std::string body = "no";
  std::vector<std::pair<std::string, std::string>> headers;
};

struct TopupContext {
  std::string token;
  std::uint16_t port = 0;
  std::string partner;  // the partner credential, handed to the checkout script
  bool english = false;
  // store_gateway_key: nothing, or its error text (kKeepExisting for a kept key).
  std::function<Result<void>(std::string_view key, bool automatic)> store;
  std::function<void()> saved;
  std::optional<SecretText> last_saved;
};

// 48 lower-case hexadecimal digits from the system's strong random generator.
std::string topup_token();

// Answers one request; true when it stored a key.
bool topup_handle_request(const TopupRequest& request, TopupContext& context,
                          TopupResponse& response);

// The page for the context (the template with its language, script address and configuration).
std::string topup_page(const TopupContext& context);
// The Content-Security-Policy of the page: its own script by hash, the checkout's host.
std::string topup_page_policy();
// The checkout script's address: the gateway's host, path /v1/sdk.js.
std::string topup_sdk_url();

// What every answer of the page server names as its server.
inline constexpr const char* kTopupServerName = "tarnwright";
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of `when`.
std::string http_date(std::chrono::system_clock::time_point when);

// The partner credential is set and of its form.
bool topup_available();

// How long a top-up server lives: in all, and after a saved key.
struct TopupTimings {
  std::chrono::milliseconds life{900000};
  std::chrono::milliseconds after_save{30000};
};
void set_topup_timings_for_tests(TopupTimings timings);
// What opens the page (the desktop's browser, or a test's stand-in).
void set_topup_opener_for_tests(std::function<Result<void>(const std::string& address)> opener);

// The command's body: the balance pre-check, the server started on its own thread, the page
// opened in the browser; the page address, or the failure text.
Result<std::string> start_topup(std::function<void()> saved_notifier);

}  // namespace tw::app
