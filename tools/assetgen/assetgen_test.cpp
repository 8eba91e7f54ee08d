/*
 * Exercises the asset generator directly on short strings, temporary folders and the fixture
 * folder, and then through the table compiled into this test program, whose files are served one
 * by one. The fixture tests use what collect() returns as their reference: its keys, order and
 * bytes are what build_table() and the embedded table must reproduce. The embedded table is fixed
 * when the program is built while collect() reads the folder at run time, so the two agree only if
 * the fixture has not changed in between.
 */
#include "tools/assetgen/assetgen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "shell/core/app_config.h"
#include "shell/core/embedded_assets.h"

namespace tw::assetgen {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(TW_SOURCE_DIR) / "tools/assetgen/testdata/dist";

using tw::testing::TempDir;

// Creates the missing parent folders first, since an ofstream does not make them. The stream is a
// temporary that closes at the end of the statement, so the bytes are on file before a following
// collect() reads them.
void write_under(const fs::path& root, const std::string& relative, std::string_view content) {
  fs::create_directories((root / relative).parent_path());
  std::ofstream(root / relative, std::ios::binary) << content;
}

TEST(AssetGen, ScriptHashIsQuotedBase64Sha256) {
  // Published SHA-256 test vectors.
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 53 is two quotes, the seven characters of "sha256-" and 44 of base64: a 32-byte digest makes
  // ten groups of three and one of two, so eleven groups of four characters with padding.
  EXPECT_EQ(script_hash("x").size(), 53u);
}

TEST(AssetGen, InlineScriptsAreRefused) {
  // `ok` is whether the page is accepted. The accepted cases include a '>' inside a quoted src,
  // which must not end the tag, names that merely contain "script", and a "<script>" that is only
  // text inside a script with a src. Among the refused ones, data-src must not pass for src.
  struct Case {
    std::string_view html;
    bool ok;
  } cases[] = {
      {"<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>", true},
      {"<script\nsrc='/a.js'></script><script src=/b.js></script>", true},
      {"<SCRIPT SRC=\"/a.js\"></SCRIPT>", true},
      {"<script src=\"a>b\"></script>", true},
      {"<!-- <script>alert(1)</script> -->", true},
      {"<scripts-list></scripts-list><noscript>x</noscript>", true},
      {"<script src=/a.js>\"<script>\"</script>", true},
      {"<script>alert(1)</script>", false},
      {"<script type=\"module\">import \"/a.js\"</script>", false},
      {"<Script data-src=\"/a.js\"></Script>", false},
      {"<script src=\"/a.js\"></script><script>x()</script>", false},
      {"<script/>", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_no_inline_script("p", c.html).has_value(), c.ok) << c.html;

  auto r = check_no_inline_script("/index.html", "<html>\n<head>\n<script>x()</script>");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("/index.html:3: inline <script> refused"))
      << r.error().message;
}

TEST(AssetGen, CollectSkipsMetadataAndRefusesInlinePages) {
  TempDir d;
  write_under(d.path(), "index.html", "<!doctype html><script type=module src=/assets/a-12345678.js></script>");
  write_under(d.path(), "assets/a-12345678.js", "a()");
  // These four must leave no key behind: a source map, a file in a hidden folder, a manifest at
  // the top and a hidden file two folders down.
  write_under(d.path(), "assets/a-12345678.js.map", "{}");
  write_under(d.path(), ".vite/manifest.json", "{}");
  write_under(d.path(), "manifest.json", "{}");
  write_under(d.path(), "assets/sub/.hidden", "x");
  auto assets = collect(d.path());
  ASSERT_TRUE(assets) << assets.error().message;
  std::vector<std::string> keys;
  for (const auto& a : *assets) keys.push_back(a.key);
  // "/assets/..." sorts before "/index.html", although the page was written first.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/a-12345678.js", "/index.html"}));

  // One page with an inline script fails the whole folder, including the files that were accepted
  // a moment ago.
  write_under(d.path(), "viewer.html", "<html><script>inline()</script></html>");
  auto refused = collect(d.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("/viewer.html:1: inline <script> refused"),
            std::string::npos);

  auto missing = collect(fs::path(d.path()) / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("run scripts/build (the front end is built first)"),
            std::string::npos);
}

TEST(AssetGen, TableHashesEveryScriptInOrder) {
  auto assets = collect(kFixture);
  ASSERT_TRUE(assets) << assets.error().message;
  auto table = build_table(*assets);
  ASSERT_TRUE(table);
  std::vector<std::string> expected;
  for (const auto& a : *assets)
    if (a.key.ends_with(".js") || a.key.ends_with(".mjs")) expected.push_back(script_hash(a.data));
  // collect() yields the scripts by key, while the table holds their hashes in ascending order, so
  // the expected list needs its own sort.
  std::sort(expected.begin(), expected.end());
  // The fixed count keeps the comparison below from passing on two empty lists if the fixture lost
  // its scripts.
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(table->script_hashes, expected);
  EXPECT_EQ(table->pages, (std::vector<std::string>{"/index.html", "/viewer.html"}));
}

// The fixture folder compiled in through the same build step as the real front end.
TEST(AssetGen, GeneratedTableServesTheFixture) {
  const shell::AssetTable& table = shell::embedded_assets();
  auto assets = collect(kFixture);
  ASSERT_TRUE(assets);
  // Stops the test on a size mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(table.records().size(), assets->size());
  for (std::size_t i = 0; i < assets->size(); ++i)
    EXPECT_EQ(table.records()[i].key, (*assets)[i].key);
  EXPECT_EQ(table.find("/.vite/manifest.json"), nullptr);

  auto config = shell::build_app_config(table);
  ASSERT_TRUE(config);
  for (const auto& a : *assets) {
    // The records hold compressed bytes, yet the body must equal the original file, so this covers
    // the way back as well as the lookup by key.
    auto r = shell::serve_page(*config, table, "tw://localhost" + a.key, "tw://localhost");
    EXPECT_EQ(r.status, 200) << a.key;
    EXPECT_EQ(r.body, a.data) << a.key;
  }
  auto r = shell::serve_page(*config, table, "tw://localhost/", "tw://localhost");
  std::string policy(r.header("Content-Security-Policy"));
  for (auto h : table.script_hashes()) {
    // Each hash must occur exactly once: the second search starts one past the first hit. If the
    // hash is absent, npos + 1 wraps to 0 and only the first expectation fails.
    std::size_t at = policy.find(h);
    EXPECT_NE(at, std::string::npos) << h;
    EXPECT_EQ(policy.find(h, at + 1), std::string::npos) << h;
  }
  EXPECT_EQ(table.script_hashes().size(), 4u);
}

TEST(AssetGen, TextSourcesHoldTheNormalisedXml) {
  EXPECT_EQ(normalise_xml("<?xml version=\"1.0\"?>\n<a>\n  <!-- note -->\n  <b x=\"1 2\" />\r\n"
                          "  <c> kept text</c>\n</a>\n"),
            "<?xml version=\"1.0\"?><a><b x=\"1 2\" /><c> kept text</c></a>\n");
  const std::string source = write_text_source("tw::x::y::text_of", "a\"b", "f.xml");
  EXPECT_NE(source.find("namespace tw::x::y {"), std::string::npos);
  // The quote becomes a three-digit octal escape. Octal escapes end after three digits, so the
  // following "b" stays a character of its own, where a hexadecimal escape would take it in.
  EXPECT_NE(source.find("constexpr char kText[] =\n    \"a\\042b\";"), std::string::npos);
  // The array includes the literal's closing NUL, which the - 1 keeps out of the view.
  EXPECT_NE(source.find("std::string_view text_of() { return {kText, sizeof kText - 1}; }"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::assetgen
