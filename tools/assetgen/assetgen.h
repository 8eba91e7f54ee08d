#pragma once
// Build-time generator of the asset table: reads the built front end and writes a C++ source
// holding every file compressed with brotli, the SHA-256 sources of every script for the served
// content-security policy, and the (empty) inline-script lists of the pages.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::assetgen {

struct Asset {
  std::string key;   // "/index.html", "/assets/main-AbCd1234.js"
  std::string data;  // the file's bytes
};

// Every servable file of `dist`, sorted by key. Build metadata is skipped: hidden files and
// folders (".vite/"), the bundler's manifests and source maps. Fails on a page that holds an
// inline script, since the served policy admits scripts only from files.
Result<std::vector<Asset>> collect(const std::filesystem::path& dist);

// Fails when `html` holds a <script> element without a src attribute (comments are skipped).
Result<void> check_no_inline_script(std::string_view name, std::string_view html);

// "'sha256-<standard base64 of the SHA-256 digest>'" of `bytes`.
std::string script_hash(std::string_view bytes);

struct Table {
  struct Record {
    std::string key;
    std::string compressed;
  };
  std::vector<Record> records;             // by key
  std::vector<std::string> script_hashes;  // one per .js/.mjs record, ascending
  std::vector<std::string> pages;          // .html keys, each with an empty inline list
};

Result<Table> build_table(const std::vector<Asset>& assets);

// The C++ source defining tw::shell::embedded_assets() over `table`.
std::string write_source(const Table& table, std::string_view origin_note);

// An XML text with its comments and the white space between tags left out, for a definitions
// file compiled into the program: nothing that the element tree keeps is changed.
std::string normalise_xml(std::string_view xml);

// A C++ source defining `std::string_view <function>()` (a qualified name: "tw::a::b::name")
// over `bytes`.
std::string write_text_source(std::string_view function, std::string_view bytes,
                              std::string_view origin_note);

}  // namespace tw::assetgen
