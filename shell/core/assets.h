#pragma once
// The compiled-in front end and the page server that answers the web view from it.
//
// The table is produced at build time (tools/assetgen) from the built front end: every file
// compressed with brotli under its path key ("/index.html", "/assets/main-AbCd1234.js"), the
// SHA-256 sources of every script for the served content-security policy, and each page's
// inline-script hashes (empty: the generator refuses pages with inline scripts).

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::shell {

struct AppConfiguration;

struct AssetRecord {
  // The file's path in the built front end with a "/" in front, "/" between folders.
  std::string_view key;
  // The file's bytes compressed with brotli.
  std::string_view data;
};

// Read-only after construction; it does not own the bytes it refers to (the generated table
// points into read-only data, tests keep their fixture alive).
class AssetTable {
 public:
  AssetTable(std::vector<AssetRecord> records, std::vector<std::string_view> script_hashes,
             std::map<std::string_view, std::vector<std::string_view>> inline_script_hashes);

  const std::vector<AssetRecord>& records() const { return records_; }
  // The record with exactly this key, or null.
  const AssetRecord* find(std::string_view key) const;
  // "'sha256-<base64>'" of every .js and .mjs record, in ascending text order.
  const std::vector<std::string_view>& script_hashes() const { return script_hashes_; }
  // The inline-script hashes of one page (empty for keys that are no page).
  const std::vector<std::string_view>& inline_script_hashes(std::string_view page_key) const;

 private:
  std::vector<AssetRecord> records_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> script_hashes_;
  std::map<std::string_view, std::vector<std::string_view>> inline_hashes_;
};

// Placeholders a page may carry where a fresh nonce belongs; each occurrence becomes a random
// number that the served policy then admits.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TW_STYLE_NONCE__";

struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (exact name), or empty.
  std::string_view header(std::string_view name) const;
};

// Answers one request of a web view for `url` (the full request address) from the table.
// `page_origin` is the origin the pages are served under ("tw://localhost" in the GTK shell,
// "http://127.0.0.1:<port>" in the loopback page host). Paths no record has end at the index
// page; a missing index answers 500 with "asset not found: <path>". Keeps no state.
PageResponse serve_page(const AppConfiguration& config, const AssetTable& assets,
                        std::string_view url, std::string_view page_origin);

// The content type served for a path by its extension ("" when the kind is unknown).
std::string_view content_type_for_extension(std::string_view path);

}  // namespace tw::shell
