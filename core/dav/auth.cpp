/*
 * Chooses and builds the Authorization value for WebDAV requests from a stored login and the
 * server's challenges. A DavAuth starts with no state: header() then gives a Bearer value for a
 * token and nothing for a password, so that the server's refusal names the schemes it takes.
 * challenged() reads that refusal and stores either Digest parameters or a fixed Basic value,
 * which later header() calls use. answered() records that Digest has worked, and from then on a
 * change to Basic is refused. State and cached credential have separate locks; where both are
 * held, the state lock is taken first.
 */
#include "core/dav/auth.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "base/base64.h"
#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::dav {
namespace {

// Tab and the bytes 32 to 126 pass. The challenge parser skips a whole header value that holds
// anything else.
bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

bool ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string hex_of(const unsigned char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Lower-case hexadecimal SHA-256 or MD5 of the bytes.
std::string digest_hex(bool sha256, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &n, sha256 ? EVP_sha256() : EVP_md5(), nullptr);
  return hex_of(out.data(), n);
}

// Puts a backslash before each quotation mark and backslash, so that a value such as a"b cannot
// end its quoted string early. The challenge parser undoes the same escapes.
std::string escaped(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Names are compared exactly, which works because the parser stores them in lower case. Of
// duplicates the first is returned; the pointer is into the challenge and lasts no longer than it.
const std::string* param(const AuthChallenge& c, std::string_view name) {
  for (const auto& [n, v] : c.params)
    if (n == name) return &v;
  return nullptr;
}

// The path and query of a request URL, as the request sends them.
std::string request_uri(std::string_view url) {
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Free> h(curl_url());
  const std::string text(url);
  // CURLU_PATH_AS_IS keeps dot segments such as /a/../b as they stand, since the digest covers the
  // path literally. A URL that cannot be parsed gives "/".
  if (!h || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return "/";
  std::string out = "/";
  char* raw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK && raw) out = raw;
  curl_free(raw);
  // Cleared because the memory was just freed and the pointer is tested and freed again below.
  raw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_QUERY, &raw, 0) == CURLUE_OK && raw)
    out += "?" + std::string(raw);
  curl_free(raw);
  return out;
}

Error denied(std::string text) {
  return Error(std::move(text), std::string(io_kind::kPermissionDenied));
}

}  // namespace

void Secret::wipe() {
  // The wipe comes before clear(), which sets the size to zero but may leave the bytes in the
  // buffer. OPENSSL_cleanse is a write the compiler does not drop as useless.
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

// A comma separates challenges as well as parameters, so what follows a token decides: with an
// equals sign it is a parameter of the latest challenge, otherwise a new scheme. Digest realm="a",
// nonce="b", Basic realm="c" gives digest with two parameters and basic with one.
std::vector<AuthChallenge> parse_www_authenticate(std::span<const std::string> values) {
  std::vector<AuthChallenge> out;
  for (const std::string& value : values) {
    if (!visible_ascii(value)) continue;
    const std::string_view v = value;
    std::size_t at = 0;
    for (;;) {
      while (at < v.size() && (ws(v[at]) || v[at] == ',')) ++at;
      if (at >= v.size()) break;
      const std::size_t start = at;
      while (at < v.size() && !ws(v[at]) && v[at] != '"' && v[at] != ',' && v[at] != '=') ++at;
      if (at == start) {
        ++at;  // a stray quotation mark or equals sign
        continue;
      }
      const std::string token = ascii_lowered(v.substr(start, at - start));
      while (at < v.size() && v[at] == ' ') ++at;
      const bool assigns = at < v.size() && v[at] == '=';
      if (assigns && !out.empty()) {
        ++at;
        while (at < v.size() && v[at] == ' ') ++at;
        std::string val;
        if (at < v.size() && v[at] == '"') {
          ++at;
          while (at < v.size() && v[at] != '"') {
            // A backslash makes the next byte literal, so an escaped quotation mark does not end
            // the value.
            if (v[at] == '\\' && at + 1 < v.size()) ++at;
            val += v[at++];
          }
          // Steps over the closing quotation mark; a value without one runs to the end of the
          // header.
          if (at < v.size()) ++at;
        } else {
          const std::size_t comma = std::min(v.find(',', at), v.size());
          std::string_view raw = v.substr(at, comma - at);
          while (!raw.empty() && ws(raw.front())) raw.remove_prefix(1);
          while (!raw.empty() && ws(raw.back())) raw.remove_suffix(1);
          val = std::string(raw);
          at = comma;
        }
        out.back().params.emplace_back(token, std::move(val));
      } else {
        out.push_back({token, {}});
        // A parameter before any scheme is kept as a scheme name without parameters, and its value
        // is skipped up to the next comma.
        if (assigns) at = std::min(v.find(',', at), v.size());
      }
    }
  }
  return out;
}

// Gives nullopt for an algorithm or qop that digest_value cannot compute, so the caller can pass
// over the challenge. Without an algorithm, MD5 applies.
std::optional<DigestParams> parse_digest_challenge(const AuthChallenge& c) {
  DigestParams d;
  const std::string* algorithm = param(c, "algorithm");
  const std::string name = algorithm ? ascii_lowered(*algorithm) : "md5";
  if (name == "md5") {
  } else if (name == "sha-256") {
    d.sha256 = true;
  } else if (name == "md5-sess") {
    d.sess = true;
  } else if (name == "sha-256-sess") {
    d.sha256 = d.sess = true;
  } else {
    return std::nullopt;
  }
  // qop is a list: "auth-int, auth" is accepted for its second entry, "auth-int" alone is not.
  // Without qop, qop_auth stays false and digest_value uses the form without nc and cnonce.
  if (const std::string* qop = param(c, "qop")) {
    std::string_view rest = *qop;
    while (true) {
      const std::size_t comma = rest.find(',');
      if (ascii_iequal(trim_white_space(rest.substr(0, comma)), "auth")) d.qop_auth = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!d.qop_auth) return std::nullopt;
  }
  if (const std::string* realm = param(c, "realm")) d.realm = *realm;
  if (const std::string* nonce = param(c, "nonce")) d.nonce = *nonce;
  if (const std::string* opaque = param(c, "opaque")) d.opaque = *opaque;
  return d;
}

// Refuses control characters except tab; a CR or LF would end the header line and start another.
// Bytes above 127 pass, so a user name in UTF-8 is allowed.
Result<Secret> dav_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 32 && c != '\t') || c == 127)
      return fail(std::string(kBadHeaderText), std::string(io_kind::kInvalidInput));
  return Secret(std::string(text));
}

bool dav_is_local_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  if (ascii_iequal(host, "localhost") || host == "::1") return true;
  // An IPv4 address in dotted form whose first number is 127.
  int parts = 0;
  std::size_t at = 0;
  // The <= gives a trailing dot one more round with an empty part, which is refused. After a last
  // part without a dot, at is size + 1 and the loop ends.
  while (at <= host.size()) {
    std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view n = host.substr(at, dot - at);
    // Length and digits are checked first, so stoi gets one to three digits and cannot throw.
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(n)) > 255)
      return false;
    if (parts == 0 && n != "127") return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// Raises the request count in d, so calls on the same parameters must not overlap; header() makes
// them under state_lock_. A given cnonce replaces the random one, which makes the result
// repeatable.
Result<Secret> digest_value(DigestParams& d, const DavCredential& c, std::string_view method,
                            std::string_view url, std::optional<std::string> cnonce) {
  ++d.nc;
  const std::string nc = fmt::format("{:08x}", d.nc);
  if (!cnonce) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
      return fail("無法產生隨機數", std::string(io_kind::kOther));
    cnonce = hex_of(bytes.data(), bytes.size());
  }
  const std::string uri = request_uri(url);
  // What is derived from the password is kept in Secret objects; ha2 covers only the method and
  // the path and is a plain string.
  Secret a1(c.user + ":" + d.realm + ":" + c.secret.view());
  Secret ha1(digest_hex(d.sha256, a1.view()));
  // The -sess variants hash the first result again with the nonce and cnonce.
  if (d.sess) ha1 = Secret(digest_hex(d.sha256, ha1.view() + ":" + d.nonce + ":" + *cnonce));
  const std::string ha2 = digest_hex(d.sha256, std::string(method) + ":" + uri);
  const std::string response = d.qop_auth
                                   ? digest_hex(d.sha256, ha1.view() + ":" + d.nonce + ":" + nc +
                                                              ":" + *cnonce + ":auth:" + ha2)
                                   : digest_hex(d.sha256, ha1.view() + ":" + d.nonce + ":" + ha2);
  const char* algorithm =
      d.sha256 ? (d.sess ? "SHA-256-sess" : "SHA-256") : (d.sess ? "MD5-sess" : "MD5");
  // The hashes above use the raw values; escaping belongs only to the quoted form in the header.
  std::string text = fmt::format(
      "Digest username=\"{}\", realm=\"{}\", nonce=\"{}\", uri=\"{}\", algorithm={}, "
      "response=\"{}\"",
      escaped(c.user), escaped(d.realm), escaped(d.nonce), escaped(uri), algorithm, response);
  if (d.qop_auth) text += fmt::format(", qop=auth, nc={}, cnonce=\"{}\"", nc, *cnonce);
  if (d.opaque) text += fmt::format(", opaque=\"{}\"", escaped(*d.opaque));
  return dav_header_value(text);
}

DavAuth::DavAuth(DavAuthTarget target, LoginMethods login_methods)
    : target_(std::move(target)), login_methods_(std::move(login_methods)) {}

std::string DavAuth::label() const {
  return fmt::format("{}@{}", target_.peer.user, dav_host_text(target_.peer));
}

// allow_plain is asked only if the host is not local and the connection is not https; without a
// callback the answer is no.
bool DavAuth::plain_allowed() const {
  return dav_is_local_host(target_.peer.host) || target_.https ||
         (target_.allow_plain && target_.allow_plain());
}

Error DavAuth::plain_refusal(std::string_view kind) const {
  return denied(
      fmt::format("WebDAV(http)不加密:{} 要求以{}登入,密碼或權杖會以可被竊聽的方式傳送,已拒絕。"
                  "請改用 WebDAV(https),或在連線設定 / 登入對話框勾選「允許以明碼傳送密碼」",
                  label(), kind));
}

Result<DavCredential> DavAuth::credential() {
  {
    // The lock is released before login_methods_ runs, so two threads may both ask for the login,
    // and the later one's result stays cached.
    std::lock_guard lock(credential_lock_);
    if (cached_) return *cached_;
  }
  auto methods = TW_TRY(login_methods_());
  for (auto& m : methods) {
    // The first method that is a password or token is taken and the rest are not tried. A token
    // carries no user name.
    if (m.kind == LoginMethod::Kind::other) continue;
    DavCredential c;
    c.token = m.kind == LoginMethod::Kind::token;
    if (!c.token) c.user = target_.peer.user;
    c.secret = std::move(m.secret);
    std::lock_guard lock(credential_lock_);
    cached_ = c;
    return c;
  }
  return fail(std::string(kNoPasswordText), std::string(io_kind::kPermissionDenied));
}

void DavAuth::forget() {
  {
    // The locks are taken one after the other, not nested, so this cannot deadlock with header(),
    // which holds state_lock_ while credential() takes the other. digest_succeeded_ is left as it
    // is, so the refusal of a later Basic survives.
    std::lock_guard lock(state_lock_);
    state_ = std::monostate{};
  }
  std::lock_guard lock(credential_lock_);
  cached_.reset();  // the Secret wipes itself
}

// An empty optional means the request goes out without the header. The state lock is held
// throughout, so each Digest answer gets its own count.
Result<std::optional<Secret>> DavAuth::header(std::string_view method, std::string_view url) {
  std::lock_guard lock(state_lock_);
  if (auto* fixed = std::get_if<Fixed>(&state_)) return std::optional<Secret>(fixed->value);
  const DavCredential c = TW_TRY(credential());
  if (std::holds_alternative<std::monostate>(state_)) {
    if (!c.token) return std::optional<Secret>();
    if (!plain_allowed()) return fail(plain_refusal("權杖(Bearer)"));
    Secret text("Bearer " + c.secret.view());
    return std::optional<Secret>(TW_TRY(dav_header_value(text.view())));
  }
  if (c.token) return std::optional<Secret>();
  return std::optional<Secret>(
      TW_TRY(digest_value(std::get<DigestParams>(state_), c, method, url)));
}

// Drops state and credential, so the next attempt asks for the login again. Call it with neither
// lock held, as forget() takes both.
Error DavAuth::failed(Error e) {
  forget();
  return e;
}

// On success a new state is stored and the request can be sent again with what header() returns.
// Every failure also forgets the login.
Result<void> DavAuth::challenged(std::span<const std::string> www_authenticate, bool carried_header,
                                 bool repeated) {
  const std::vector<AuthChallenge> challenges = parse_www_authenticate(www_authenticate);
  std::optional<std::string> stored_nonce;
  {
    std::lock_guard lock(state_lock_);
    if (auto* d = std::get_if<DigestParams>(&state_)) stored_nonce = d->nonce;
  }
  // Trying again is worthwhile if the refused request had no header, if the server calls the nonce
  // stale, or if it offers a nonce other than the stored one. Otherwise the login itself was
  // refused.
  bool worth = !carried_header;
  bool any_digest = false, any_basic = false;
  for (const auto& ch : challenges) {
    if (ch.scheme == "basic") any_basic = true;
    if (ch.scheme != "digest") continue;
    any_digest = true;
    const std::string* stale = param(ch, "stale");
    const std::string* nonce = param(ch, "nonce");
    if (stale && ascii_iequal(*stale, "true")) worth = true;
    if (stored_nonce && nonce && *nonce != *stored_nonce) worth = true;
  }
  if (!worth || repeated) return fail(failed(dav_login_failed_error(target_.peer)));
  auto c = credential();
  if (!c) return fail(failed(std::move(c).error()));
  // A token has no answer to Digest or Basic, so a challenge ends the attempt.
  if (c->token) return fail(failed(dav_login_failed_error(target_.peer)));

  std::optional<DigestParams> best;
  for (const auto& ch : challenges) {
    if (ch.scheme != "digest" || !param(ch, "nonce")) continue;
    auto d = parse_digest_challenge(ch);
    if (!d) continue;
    // SHA-256 is not replaced by MD5; otherwise the later challenge wins. MD5, SHA-256, MD5-sess
    // in that order leaves SHA-256.
    if (best && best->sha256 && !d->sha256) continue;
    best = std::move(d);
  }
  if (best) {
    std::lock_guard lock(state_lock_);
    state_ = std::move(*best);
    return {};
  }
  if (any_basic) {
    // Checked before the permissions for plain passwords, so neither https nor allow_plain lifts
    // this refusal.
    if (digest_succeeded())
      return fail(failed(denied(fmt::format(
          "WebDAV 伺服器 {} 先前使用 Digest 登入,現在卻只接受明碼 Basic:可能是降級攻擊,已拒絕",
          label()))));
    // Stricter than plain_allowed(): if Digest was offered but none of it is usable, https or a
    // local host is not enough and the user must have allowed it.
    if (any_digest && !(target_.allow_plain && target_.allow_plain()))
      return fail(failed(denied(
          fmt::format("WebDAV 伺服器 {} 提供的 Digest 登入方式不支援(例如 SHA-512-256 / auth-int);"
                      "不會自動改用明碼 Basic。若確定要用,請在連線設定勾選「允許以明碼傳送密碼」",
                      label()))));
    if (!plain_allowed()) return fail(failed(plain_refusal("明碼 Basic")));
    Secret pair(c->user + ":" + c->secret.view());
    Secret encoded(base64_encode(pair.view()));
    auto value = dav_header_value("Basic " + encoded.view());
    if (!value) return fail(failed(std::move(value).error()));
    std::lock_guard lock(state_lock_);
    // Basic does not depend on the method or URL, so header() returns this value unchanged until
    // forget() or a new challenge.
    state_ = Fixed{std::move(*value)};
    return {};
  }
  return fail(failed(denied(fmt::format(
      "WebDAV 伺服器 {} 要求的登入方式不支援(只支援 Basic / Digest / Bearer)", label()))));
}

// Only a request that carried the header while Digest was in use counts as proof; a Basic login
// leaves the flag alone.
void DavAuth::answered(bool carried_header) {
  if (!carried_header) return;
  std::lock_guard lock(state_lock_);
  if (std::holds_alternative<DigestParams>(state_))
    digest_succeeded_.store(true, std::memory_order_relaxed);
}

}  // namespace tw::dav
