#include "shell/core/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "base/error.h"
#include "base/utf8.h"
#include "shell/core/app_config.h"

namespace tw::shell {

AssetTable::AssetTable(std::vector<AssetRecord> records,
                       std::vector<std::string_view> script_hashes,
                       std::map<std::string_view, std::vector<std::string_view>> inline_hashes)
    : records_(std::move(records)),
      script_hashes_(std::move(script_hashes)),
      inline_hashes_(std::move(inline_hashes)) {
  index_.reserve(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) index_.emplace(records_[i].key, i);
}

const AssetRecord* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &records_[it->second];
}

const std::vector<std::string_view>& AssetTable::inline_script_hashes(
    std::string_view page_key) const {
  static const std::vector<std::string_view> kNone;
  auto it = inline_hashes_.find(page_key);
  return it == inline_hashes_.end() ? kNone : it->second;
}

std::string_view PageResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes become bytes (a "%" not followed by two hex digits stays); the bytes are then
// read as UTF-8 with ill-formed sequences replaced.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return utf8_lossy(out);
}

// "/" and "\" both separate; empty and "." components go, ".." stays (so it never matches).
std::string lookup_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

Result<std::string> brotli_decode(std::string_view data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("out of memory while decompressing an asset");
  std::string out;
  std::size_t avail_in = data.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::array<std::uint8_t, 64 * 1024> buf;
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Input that ends early or carries bytes past the stream is a broken record either way.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return fail("brotli: the asset's data is corrupt");
  return out;
}

// HTML recognised the way browsers sniff it: after leading white space, one of the usual
// opening tags (case-insensitive) followed by a space or ">".
bool looks_like_html(std::string_view s) {
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
      "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P"};
  std::size_t i = 0;
  if (s.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < s.size() &&
         (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f'))
    ++i;
  s.remove_prefix(i);
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  for (auto tag : kTags) {
    if (s.size() <= tag.size()) continue;
    bool same = std::equal(tag.begin(), tag.end(), s.begin(),
                           [&](char a, char b) { return a == upper(b); });
    if (same && (s[tag.size()] == ' ' || s[tag.size()] == '>')) return true;
  }
  return s.starts_with("<!--");
}

// The content type that the bytes themselves declare; empty when they declare nothing more
// specific than text.
std::string_view sniff_content_type(std::string_view s) {
  struct Sig {
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr Sig kSigs[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
  };
  for (const auto& sig : kSigs)
    if (s.starts_with(sig.bytes)) return sig.type;
  if (s.size() >= 12 && s.starts_with("RIFF") && s.substr(8, 4) == "WEBP") return "image/webp";
  if (looks_like_html(s)) return "text/html";
  return {};
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
      if (j > i) tokens.emplace_back(part.substr(i, j - i));
      i = j;
    }
    if (!tokens.empty()) {
      Directive d{tokens.front(), {tokens.begin() + 1, tokens.end()}};
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
  }
  return out;
}

void extend_directive(std::vector<Directive>& policy, std::string_view name,
                      const std::vector<std::uint64_t>& nonces,
                      const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](auto& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back({std::string(name), {}});
    it = std::prev(policy.end());
  }
  auto& src = it->sources;
  if (std::find(src.begin(), src.end(), "'self'") == src.end()) src.push_back("'self'");
  for (auto n : nonces) src.push_back(fmt::format("'nonce-{}'", n));
  for (auto h : hashes) src.emplace_back(h);
}

std::uint64_t random_nonce() {
  std::uint64_t n = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) std::abort();
  return n;
}

// Replaces each occurrence of `placeholder` by a fresh nonce and returns the nonces made.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(random_nonce());
    std::string text = std::to_string(nonces.back());
    page.replace(at, placeholder.size(), text);
    at += text.size();
  }
  return nonces;
}

PageResponse failure(std::string text, std::string_view page_origin) {
  return {
      500,
      {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(page_origin)}},
      std::move(text)};
}

}  // namespace

std::string_view content_type_for_extension(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},         {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"wasm", "application/wasm"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"txt", "text/plain"},        {"pdf", "application/pdf"},
  };
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot + 1);
  for (const auto& k : kKinds) {
    if (k.ext.size() == ext.size() &&
        std::equal(ext.begin(), ext.end(), k.ext.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
      return k.type;
  }
  return {};
}

PageResponse serve_page(const AppConfiguration& config, const AssetTable& assets,
                        std::string_view url, std::string_view page_origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw = url.starts_with(page_origin) ? url.substr(page_origin.size()) : "";
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const AssetRecord* found = nullptr;
  for (const auto& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if ((found = assets.find(lookup_key(candidate)))) break;
  }
  if (!found) return failure("asset not found: " + path, page_origin);

  auto body = brotli_decode(found->data);
  if (!body) return failure(body.error().message, page_origin);

  // The bytes decide first (so a fallback to the index page is served as HTML even for a path
  // ending in ".js"); text without a signature is typed by the requested path's extension.
  std::string_view type;
  if (!path.ends_with(".svg")) type = sniff_content_type(*body);
  if (type.empty()) type = content_type_for_extension(path);
  if (type.empty()) type = "application/octet-stream";

  PageResponse r{200, {{"Content-Type", std::string(type)}}, {}};
  if (found->key.ends_with(".html")) {
    std::vector<Directive> policy = parse_policy(config.content_security_policy);
    auto script_nonces = fill_nonces(*body, kScriptNoncePlaceholder);
    auto style_nonces = fill_nonces(*body, kStyleNoncePlaceholder);
    std::vector<std::string_view> script_hashes = assets.script_hashes();
    const auto& inline_hashes = assets.inline_script_hashes(found->key);
    script_hashes.insert(script_hashes.end(), inline_hashes.begin(), inline_hashes.end());
    extend_directive(policy, "script-src", script_nonces, script_hashes);
    extend_directive(policy, "style-src", style_nonces, {});
    r.headers.emplace_back("Content-Security-Policy", write_policy(policy));
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  r.body = std::move(*body);
  return r;
}

}  // namespace tw::shell
