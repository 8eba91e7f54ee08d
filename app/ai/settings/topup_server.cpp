/*
 * Runs one top-up through a small web server on 127.0.0.1. start_topup binds a port, fills a
 * TopupSession and opens the browser at an address with a random token; the page posts the user
 * key to /key, and topup_handle_request checks it and stores it through the context's callbacks.
 * One thread serves while another waits for the deadline, which a stored key can bring nearer, and
 * then stops the server. Request handling works on plain structs, so it can be called without a
 * socket.
 */
#include "app/ai/settings/topup_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ai/settings/gateway_keys.h"
#include "app/ai/settings/topup_page.h"
#include "app/ai/settings/topup_pictures.h"
#include "app/lang/lang.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/secret_text.h"
#include "base/utf8.h"
#include "core/ai/client/balance.h"
#include "core/ai/client/client.h"
#include "core/ai/config/config.h"
#include "platform/desktop/open_with.h"

namespace tw::app {

namespace {

// Guards the two test overrides below. Both are copied out under the lock, so a running top-up
// keeps the values it started with.
std::mutex g_test_mu;
std::optional<TopupTimings> g_timings;
std::function<Result<void>(const std::string&)> g_opener;

TopupTimings timings() {
  std::lock_guard lock(g_test_mu);
  return g_timings.value_or(TopupTimings{});
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the time of an answer
// does not tell how much of a token or key matched. Only a different length returns early.
bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void answer(TopupResponse& out, int status, std::string body) {
  // The whole response is reset, so a content type or headers must be set after this call, not
  // before.
  out = TopupResponse{};
  out.status = status;
  out.body = std::move(body);
}

const std::string* host_header(const TopupRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (ascii_iequal(name, "host")) return &value;
  return nullptr;
}

// The value of the first "t=" part of the query; none without one.
std::optional<std::string_view> query_token(std::string_view query) {
  // For "lang=en&t=ab" the first part is "lang=en"; it is cut off with its '&', and "t=ab" then
  // gives "ab". Nothing is percent-decoded, which suits a token of hex digits.
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.starts_with("t=")) return part.substr(2);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// The page's one script, as the policy hashes it.
std::string_view page_script() {
  const std::string_view page = topup_template();
  // The last plain "<script>" tag is taken, and the text up to its closing tag is hashed byte for
  // byte. No placeholder may stand in that text: topup_page would change it, the hash would no
  // longer match, and the browser would refuse to run it.
  const std::size_t open = page.rfind("<script>");
  const std::size_t begin = open + std::string_view("<script>").size();
  return page.substr(begin, page.find("</script>", begin) - begin);
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void key_callback(const TopupRequest& request, TopupContext& context, TopupResponse& out,
                  bool& stored) {
  if (request.body.size() > kTopupBodyLimit) return answer(out, 413, "too big");
  const auto body = parse_json(request.body);
  std::string key;
  bool token_ok = false, automatic = false;
  // A member that is missing or of the wrong type keeps its default: an empty key and a false
  // token_ok are both refused below, and `auto` counts as false.
  if (body && body->is_object()) {
    if (const auto it = body->find("key"); it != body->end() && it->is_string())
      key = it->get<std::string>();
    if (const auto it = body->find("t"); it != body->end() && it->is_string())
      token_ok = same_bytes(it->get_ref<const std::string&>(), context.token);
    if (const auto it = body->find("auto"); it != body->end() && it->is_boolean())
      automatic = it->get<bool>();
  }
  // `k` points into `held`, which therefore has to live until the end of the function.
  const SecretText held{std::move(key)};
  const std::string_view k = held.reveal();
  if (!token_ok || !gateway_key_form_ok(k)) return answer(out, 400, "no");
  const auto ok_json = [&] {
    answer(out, 200, R"({"ok":true})");
    out.content_type = "application/json";
  };
  // A repeat of the key just saved is answered as a success without another save. `stored` stays
  // false, so neither the notifier nor the deadline is triggered again.
  if (context.last_saved && same_bytes(context.last_saved->reveal(), k)) return ok_json();
  const auto saved = context.store ? context.store(k, automatic) : fail(std::string("no store"));
  if (!saved) {
    // The page gets 409 when a different key was kept on an automatic save, and 500 for other
    // failures.
    if (saved.error().message == kKeepExisting) return answer(out, 409, "kept");
    return answer(out, 500, "save failed");
  }
  // Set only after a successful save, so that a key whose save failed can be sent again.
  context.last_saved = held;
  // Runs on the server's worker thread with the session's mutex held, so the callback should
  // return quickly and must not wait for this server to end.
  if (context.saved) context.saved();
  ok_json();
  stored = true;
}

}  // namespace

// Turns 24 random bytes into 48 hex digits, high half first: 0x3f becomes "3f". Hex needs no
// escaping in the address. Without random bytes it throws, so no guessable token is ever used.
std::string topup_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

std::string topup_sdk_url() {
  return "https://" + ai::provider_base_url(ai::AiProvider::Veldra) + "/v1/sdk.js";
}

std::string topup_page_policy() {
  // The hash admits the page's inline script and no other inline script; apart from it, scripts
  // load only from the checkout's own address. 'self' in connect-src lets the page post to /key.
  const std::string_view script = page_script();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  const std::string hash = base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  const std::string checkout = "https://" + ai::provider_base_url(ai::AiProvider::Veldra);
  return "default-src 'none'; script-src 'sha256-" + hash + "' " + checkout +
         "; connect-src 'self' " + checkout + "; frame-src " + checkout +
         "; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
}

std::string topup_page(const TopupContext& context) {
  json cfg = json::object();
  cfg["pk"] = context.partner;
  cfg["t"] = context.token;
  cfg["lang"] = context.english ? "en" : "zh-TW";
  std::string cfg_text = to_json_text(cfg);
  replace_all(cfg_text, "<", "\\u003c");
  std::string page(topup_template());
  replace_all(page, "__LANG__", context.english ? "en" : "zh-Hant");
  replace_all(page, "__SDK__", topup_sdk_url());
  // The configuration goes in last, so a value that happens to contain a placeholder's text is not
  // replaced.
  replace_all(page, "__CFG__", cfg_text);
  return page;
}

// Returns true only when this request stored a key; the server then shortens the deadline. The
// Host check comes before all routes, pictures included.
bool topup_handle_request(const TopupRequest& request, TopupContext& context,
                          TopupResponse& out) {
  const std::string port = std::to_string(context.port);
  const std::string* host = host_header(request);
  if (!host || (*host != "localhost:" + port && *host != "127.0.0.1:" + port)) {
    answer(out, 403, "no");
    return false;
  }
  const std::string_view target = request.target;
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
  const auto token = query_token(query);
  // Needed for the page alone. The pictures are served without a token, and /key takes its token
  // from the body.
  const bool token_ok = token && same_bytes(*token, context.token);
  const auto picture = [&](std::string_view bytes, std::string_view type) {
    answer(out, 200, std::string(bytes));
    out.content_type = std::string(type);
    out.headers = {{"Cache-Control", "max-age=3600"}, {"X-Content-Type-Options", "nosniff"}};
    return false;
  };
  if (request.method == "GET" && path == "/logo.png") return picture(topup_logo(), "image/png");
  // 10 is the length of "/img/" and ".webp" together. "/img/en/compare.webp" has 20 characters, so
  // the middle is the 10 of "en/compare", split at the slash into language and name.
  if (request.method == "GET" && path.size() >= 10 && path.starts_with("/img/") &&
      path.ends_with(".webp")) {
    const std::string_view middle = path.substr(5, path.size() - 10);
    const std::size_t slash = middle.find('/');
    if (slash != std::string_view::npos)
      if (const auto shot = topup_screenshot(middle.substr(0, slash), middle.substr(slash + 1)))
        return picture(*shot, "image/webp");
  }
  if (request.method == "GET" && path == "/topup" && token_ok) {
    answer(out, 200, topup_page(context));
    out.content_type = "text/html; charset=utf-8";
    // The page and its address both hold the token: no-store keeps the page out of the browser's
    // cache, and no-referrer keeps the address from being passed to the checkout's server.
    out.headers = {{"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Content-Security-Policy", topup_page_policy()},
                   {"X-Content-Type-Options", "nosniff"}};
    return false;
  }
  if (request.method == "POST" && path == "/key") {
    bool stored = false;
    key_callback(request, context, out, stored);
    return stored;
  }
  // A /topup request with a wrong token also ends here, with the same answer as an unknown path.
  answer(out, 404, "no");
  return false;
}

std::string http_date(std::chrono::system_clock::time_point when) {
  // The fixed English names of the HTTP date form, whatever the process's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // tm_wday counts from Sunday and tm_mon from January, both from 0, which matches the tables.
  // Time zero gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

bool topup_available() {
  const auto partner = partner_credential();
  return partner && partner_key_form_ok(*partner);
}

void set_topup_timings_for_tests(TopupTimings t) {
  std::lock_guard lock(g_test_mu);
  g_timings = t;
}

void set_topup_opener_for_tests(std::function<Result<void>(const std::string&)> opener) {
  std::lock_guard lock(g_test_mu);
  g_opener = std::move(opener);
}

namespace {

// One top-up: the server, its context and its deadline, shared by the serving and the
// watching thread.
struct TopupSession {
  httplib::Server server;
  std::mutex mu;  // the context and the deadline; requests are answered one at a time
  std::condition_variable changed;
  TopupContext context;
  std::chrono::steady_clock::time_point deadline;
  // Set when the serving thread leaves its loop, so that waiting for the server to start also ends
  // if the loop never ran.
  std::atomic<bool> server_done{false};
};

TopupRequest request_of(const httplib::Request& req) {
  TopupRequest out;
  out.method = req.method;
  out.target = req.target;
  for (const auto& [name, value] : req.headers) out.headers.emplace_back(name, value);
  out.body = req.body;
  return out;
}

void write_response(const TopupResponse& r, httplib::Response& res) {
  res.status = r.status;
  res.set_header("Date", http_date(std::chrono::system_clock::now()));
  res.set_header("Server", kTopupServerName);
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  res.set_content(r.body, r.content_type);
}

}  // namespace

Result<std::string> start_topup(std::function<void()> saved_notifier) {
  // A key with credits left needs no top-up yet.
  if (auto client = ai::gateway_client())
    if (auto info = ai::fetch_credit_balance(*client, {}))
      if (const auto left = ai::check_topup_reply(*info))
        return fail("還有 " + std::to_string(*left) + " 點,用完後再補充就好(避免重複儲值)");
  // The balance check above blocks a top-up only when it yields a number of credits; with no
  // client or no usable reply the top-up goes on.
  const auto partner = partner_credential();
  if (!partner) return fail("內建的合作夥伴金鑰損毀,無法儲值。請重新安裝 tarnwright");
  if (!partner_key_form_ok(*partner)) return fail("合作夥伴金鑰無效,無法儲值");

  auto session = std::make_shared<TopupSession>();
  httplib::Server& server = session->server;
  // One worker: the handler's state (the last saved key) is one request's at a time.
  server.new_task_queue = [] { return new httplib::ThreadPool(1); };
  server.set_payload_max_length(kTopupBodyLimit);
  // No address or port reuse: the library's default would let another socket (a second
  // top-up, or any program of the user's) bind the same port and share its connections.
  server.set_socket_options([](socket_t) {});
  // The fixed port is tried first, then any free one. Binding comes before the context is filled
  // because both the Host check and the page address need the real port.
  int port = server.bind_to_port("127.0.0.1", kTopupPort) ? kTopupPort : -1;
  if (port < 0) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("無法啟動本機頁面:無法使用本機的連接埠");

  const TopupTimings life = timings();
  session->context.token = topup_token();
  session->context.port = static_cast<std::uint16_t>(port);
  session->context.partner = *partner;
  const auto lang = current_lang();
  // With no language set this is false, so the page is in Chinese.
  session->context.english = lang && *lang != "zh-TW";
  session->context.store = store_gateway_key;
  session->context.saved = std::move(saved_notifier);
  session->deadline = std::chrono::steady_clock::now() + life.life;

  // The session owns the server and the server owns this handler, so a shared pointer here would
  // form a cycle and the session would never be freed.
  const auto handle = [weak = std::weak_ptr(session), after = life.after_save](
                          const httplib::Request& req, httplib::Response& res) {
    const auto s = weak.lock();
    if (!s) return;
    TopupResponse out;
    bool stored = false;
    TopupRequest request = request_of(req);
    {
      std::lock_guard lock(s->mu);
      stored = topup_handle_request(request, s->context, out);
      if (stored)
        s->deadline = std::min(s->deadline, std::chrono::steady_clock::now() + after);
    }
    // The body may have carried the user key.
    wipe_text(request.body);
    if (stored) s->changed.notify_all();
    write_response(out, res);
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.Patch(".*", handle);
  server.Options(".*", handle);
  // The reader's own refusals (a body over the limit, a malformed request) get the handler's
  // answers: the host check first, then "too big".
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [weak = std::weak_ptr(session)](const httplib::Request& req, httplib::Response& res) {
    const auto s = weak.lock();
    if (!s) return httplib::Server::HandlerResponse::Unhandled;
    TopupRequest r = request_of(req);
    TopupResponse out;
    // The refused body may not have been read in full, so one of limit + 1 spaces stands in for
    // it, which makes key_callback give its own 413.
    if (res.status == 413) r.body.assign(kTopupBodyLimit + 1, ' ');
    {
      std::lock_guard lock(s->mu);
      (void)topup_handle_request(r, s->context, out);
    }
    if (res.status != 413 && out.status != 403) {
      out = TopupResponse{};
      out.status = res.status;
    }
    write_response(out, res);
    return httplib::Server::HandlerResponse::Handled;
  }));

  const std::string address =
      "http://localhost:" + std::to_string(port) + "/topup?t=" + session->context.token;
  // Detached so that start_topup can return while the page is in use. The threads' own copies of
  // the pointer keep the session alive until the server has ended.
  std::thread([session] {
    std::thread serving([session] {
      session->server.listen_after_bind();
      session->server_done = true;
    });
    {
      std::unique_lock lock(session->mu);
      // A notification or a spurious wake-up only leads to another wait with the deadline read
      // afresh; the loop ends when that deadline has passed.
      while (session->changed.wait_until(lock, session->deadline) != std::cv_status::timeout) {
      }
    }
    // stop() ends only a loop that has begun (and only then closes the bound socket): wait for
    // its start, which takes moments.
    while (!session->server.is_running() && !session->server_done)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Makes listen_after_bind return, so the join can finish. The join is required, since
    // destroying a thread that is still joinable ends the program.
    session->server.stop();
    serving.join();
  }).detach();

  std::function<Result<void>(const std::string&)> opener;
  {
    // Copied out so that the opener runs without the lock held.
    std::lock_guard lock(g_test_mu);
    opener = g_opener;
  }
  const auto opened = opener ? opener(address) : platform::open_uri(address);
  if (!opened) {
    // Nobody will load the page: the server ends now.
    {
      std::lock_guard lock(session->mu);
      // Changed under the mutex, so the watching thread either reads the new value before it waits
      // or is woken by the notification below.
      session->deadline = std::chrono::steady_clock::now();
    }
    session->changed.notify_all();
    return fail("無法開啟瀏覽器:" + opened.error().message);
  }
  return address;
}

}  // namespace tw::app
