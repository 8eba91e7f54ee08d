#include "tools/assetgen/assetgen.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace tw::assetgen {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Files the bundler writes about the build rather than for the pages.
bool is_build_metadata(const fs::path& relative) {
  for (const auto& part : relative)
    if (part.string().starts_with(".")) return true;
  std::string name = relative.filename().string();
  if (name.ends_with(".map")) return true;
  return relative.has_parent_path() == false &&
         (name == "manifest.json" || name == "ssr-manifest.json");
}

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", p.string()));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("cannot read {}", p.string()));
  return data;
}

std::string brotli_compress(std::string_view bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    std::abort();  // only when out of memory
  out.resize(n);
  return out;
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// A C++ string literal (split over lines) for arbitrary bytes. Octal escapes always take three
// digits, so a digit after one can never extend it.
void append_literal(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 100) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      out += fmt::format("\\{:03o}", c);
      line += 4;
    }
  }
  out += '"';
}

}  // namespace

Result<void> check_no_inline_script(std::string_view name, std::string_view html) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    std::size_t after = i + 7;
    if (!starts_with_nocase(html, i, "<script") || (after < html.size() && !is_space(html[after]) &&
                                                    html[after] != '>' && html[after] != '/')) {
      ++i;
      continue;
    }
    // Read the attributes up to the end of the start tag.
    bool has_src = false;
    std::size_t p = after;
    while (p < html.size() && html[p] != '>') {
      if (is_space(html[p]) || html[p] == '/') {
        ++p;
        continue;
      }
      std::size_t n = p;
      while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' &&
             html[p] != '/')
        ++p;
      std::string attr;
      for (std::size_t k = n; k < p; ++k) attr += lower(html[k]);
      if (attr == "src") has_src = true;
      while (p < html.size() && is_space(html[p])) ++p;
      if (p < html.size() && html[p] == '=') {
        ++p;
        while (p < html.size() && is_space(html[p])) ++p;
        if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
          std::size_t close = html.find(html[p], p + 1);
          p = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (p < html.size() && !is_space(html[p]) && html[p] != '>') ++p;
        }
      }
    }
    if (!has_src) {
      auto line = 1 + std::count(html.begin(), html.begin() + i, '\n');
      return fail(fmt::format(
          "{}:{}: inline <script> refused: the pages' content-security policy admits scripts "
          "only from files (keep the bundler from inlining scripts)",
          name, line));
    }
    // Skip the element's text: it is never markup.
    std::size_t close = p;
    while ((close = html.find("</", close)) != std::string_view::npos &&
           !starts_with_nocase(html, close, "</script"))
      close += 2;
    i = close == std::string_view::npos ? html.size() : close + 8;
  }
  return {};
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<char*>(b64), n));
}

Result<std::vector<Asset>> collect(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec))
    return fail(fmt::format(
        "front-end folder {} not found: run scripts/build (the front end is built first)",
        dist.string()));
  std::vector<Asset> assets;
  fs::recursive_directory_iterator it(dist, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path relative = it->path().lexically_relative(dist);
    if (is_build_metadata(relative)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    Asset a{"/" + relative.generic_string(), TW_TRY(read_file(it->path()))};
    if (a.key.ends_with(".html")) TW_TRY(check_no_inline_script(it->path().string(), a.data));
    assets.push_back(std::move(a));
  }
  if (ec) return fail(fmt::format("cannot list {}: {}", dist.string(), ec.message()));
  std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.key < b.key; });
  return assets;
}

Result<Table> build_table(const std::vector<Asset>& assets) {
  Table t;
  t.records.resize(assets.size());
  // Quality 11 is slow; the files compress independently.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < assets.size();) {
      const auto& a = assets[i];
      bool text = !a.key.ends_with(".png") && !a.key.ends_with(".woff2");
      t.records[i] = {a.key, brotli_compress(a.data, text)};
    }
  };
  std::vector<std::jthread> threads;
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned k = 1; k < n; ++k) threads.emplace_back(work);
  work();
  threads.clear();

  for (const auto& a : assets) {
    if (is_script(a.key)) t.script_hashes.push_back(script_hash(a.data));
    if (a.key.ends_with(".html")) t.pages.push_back(a.key);
  }
  std::sort(t.script_hashes.begin(), t.script_hashes.end());
  return t;
}

std::string write_source(const Table& table, std::string_view origin_note) {
  std::string out = fmt::format(
      "// Generated at build time by tw-assetgen from {}. Do not edit.\n"
      "#include \"shell/core/embedded_assets.h\"\n\n"
      "namespace tw::shell {{\nnamespace {{\n\n",
      origin_note);
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    out += fmt::format("// {}\nconstexpr char kData{}[] =\n    ", table.records[i].key, i);
    append_literal(out, table.records[i].compressed);
    out += ";\n";
  }
  out +=
      "\n}  // namespace\n\nconst AssetTable& embedded_assets() {\n"
      "  static const AssetTable table(\n      {\n";
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    out += "          {";
    append_literal(out, table.records[i].key);
    out += fmt::format(", {{kData{0}, sizeof kData{0} - 1}}}},\n", i);
  }
  out += "      },\n      {\n";
  for (const auto& h : table.script_hashes) {
    out += "          ";
    append_literal(out, h);
    out += ",\n";
  }
  out += "      },\n      {\n";
  for (const auto& page : table.pages) {
    out += "          {";
    append_literal(out, page);
    out += ", {}},\n";
  }
  out += "      });\n  return table;\n}\n\n}  // namespace tw::shell\n";
  return out;
}

std::string normalise_xml(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml.substr(at).starts_with("<!--")) {
      const auto end = xml.find("-->", at + 4);
      at = end == xml.npos ? xml.size() : end + 3;
    } else {
      out += xml[at];
      if (xml[at++] != '>') continue;
    }
    // White space alone up to the next tag (or comment) is layout, not content.
    std::size_t next = at;
    while (next < xml.size() && (xml[next] == ' ' || xml[next] == '\t' || xml[next] == '\r' ||
                                 xml[next] == '\n'))
      ++next;
    if (next < xml.size() && xml[next] == '<') at = next;
  }
  return out;
}

std::string write_text_source(std::string_view function, std::string_view bytes,
                              std::string_view origin_note) {
  const auto split = function.rfind("::");
  const std::string_view space = split == function.npos ? "" : function.substr(0, split);
  const std::string_view name = split == function.npos ? function : function.substr(split + 2);
  std::string out = fmt::format(
      "// Generated at build time by tw-assetgen from {}. Do not edit.\n"
      "#include <string_view>\n\n",
      origin_note);
  if (!space.empty()) out += fmt::format("namespace {} {{\n\n", space);
  out += "namespace {\nconstexpr char kText[] =\n    ";
  append_literal(out, bytes);
  out += fmt::format(
      ";\n}}  // namespace\n\nstd::string_view {}() {{ return {{kText, sizeof kText - 1}}; }}\n",
      name);
  if (!space.empty()) out += fmt::format("\n}}  // namespace {}\n", space);
  return out;
}

}  // namespace tw::assetgen
