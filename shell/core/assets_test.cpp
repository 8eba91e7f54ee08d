/*
 * Tests serve_page against a small table compressed on the spot, so that lookup, decompression,
 * content types and the security policy are checked together. records() compresses plain contents,
 * table() and served_config() build the shared fixture once on first use, and serve() sends a
 * request through them and keeps what the lookup and failure tests compare. The policy tests call
 * serve_page themselves, because they need the header text, which sources_of() splits into the
 * sources of one directive. The last test brings tables of its own to reach the error answers.
 */
#include "shell/core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "shell/core/app_config.h"

namespace tw::shell {
namespace {

constexpr std::string_view kOrigin = "tw://localhost";
constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"zh-Hant\"><body>index</body></html>";
constexpr std::string_view kViewer = "<!DOCTYPE html><html><body>viewer</body></html>";
constexpr std::string_view kScript = "export const x = 1;\n";
constexpr std::string_view kHashA = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view kHashB = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
constexpr std::string_view kInlineHash = "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='";
// The length is given because the bytes contain zeros: built from the bare literal, the string
// would stop after the first eight.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

std::string compress(std::string_view s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()), '\0');
  // In: the room in `out`. Out: the compressed size, to which the string is then cut.
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// Records built from plain contents; the compressed bytes live as long as the test program.
std::vector<AssetRecord> records(
    std::initializer_list<std::pair<std::string_view, std::string>> files) {
  // A deque leaves its elements in place when it grows at the end, so the views already stored in
  // records stay valid. A vector would move the strings and leave those views dangling.
  static std::deque<std::string> storage;
  std::vector<AssetRecord> out;
  for (const auto& [key, content] : files) {
    storage.push_back(compress(content));
    out.push_back({key, storage.back()});
  }
  return out;
}

// "/inline.html" has the same body as "/viewer.html", so a difference between their policies comes
// from the inline hash alone.
const AssetTable& table() {
  static const AssetTable t(records({{"/index.html", std::string(kIndex)},
                                     {"/viewer.html", std::string(kViewer)},
                                     {"/inline.html", std::string(kViewer)},
                                     {"/nonce.html",
                                      "<html><script nonce=\"__TW_SCRIPT_NONCE__\"></script>"
                                      "<script nonce=\"__TW_SCRIPT_NONCE__\"></script>"
                                      "<style nonce=\"__TW_STYLE_NONCE__\"></style></html>"},
                                     {"/assets/main-AbCd1234.js", std::string(kScript)},
                                     {"/assets/page-Xy_9-000.html", "not markup at all"},
                                     {"/assets/logo-aaaaaaaa.png", kPng}}),
                            {kHashA, kHashB},
                            {{"/inline.html", {kInlineHash}}, {"/index.html", {}}});
  return t;
}

// Built from table() once and also used when a test serves another table, so the failure cases
// differ from the good ones in their assets, not in their configuration.
const AppConfiguration& served_config() {
  static const AppConfiguration c = *build_app_config(table());
  return c;
}

struct Served {
  int status;
  std::string type;
  std::string body;
  bool has_policy;
};

// Returns copies, since header() gives a view into the response, which ends with this call. The
// origin header is checked here for error answers as well as for pages.
Served serve(std::string_view url, const AssetTable& assets = table()) {
  PageResponse r = serve_page(served_config(), assets, url, kOrigin);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin) << url;
  return {r.status, std::string(r.header("Content-Type")), r.body,
          !r.header("Content-Security-Policy").empty()};
}

// Each row pairs an address with the record it must reach. "/viewer" finds "/viewer.html",
// "v%69ew%65r" decodes to "viewer", and in "#a?b" the fragment starts first, so the "?" opens no
// query.
TEST(ServePage, FindsRecordsAndFallsBack) {
  struct Case {
    std::string_view url;
    std::string_view body;
    std::string_view type;
  } cases[] = {
      {"tw://localhost/", kIndex, "text/html"},
      {"tw://localhost", kIndex, "text/html"},
      {"tw://localhost/index.html", kIndex, "text/html"},
      {"tw://localhost/viewer", kViewer, "text/html"},
      {"tw://localhost/viewer/", kViewer, "text/html"},
      {"tw://localhost/viewer.html?x=1&y=2#part", kViewer, "text/html"},
      {"tw://localhost/viewer.html#a?b", kViewer, "text/html"},
      {"tw://localhost/v%69ew%65r.html", kViewer, "text/html"},
      {"tw://localhost/assets/main-AbCd1234.js", kScript, "text/javascript"},
      {"tw://localhost/assets%2Fmain-AbCd1234.js", kScript, "text/javascript"},
      {"tw://localhost/./assets//main-AbCd1234.js", kScript, "text/javascript"},
      {"tw://localhost/assets\\main-AbCd1234.js", kScript, "text/javascript"},
      // Paths no record has end at the index page, typed by its bytes, not by the extension.
      {"tw://localhost/assets/", kIndex, "text/html"},
      {"tw://localhost/assets/missing-12345678.js", kIndex, "text/html"},
      {"tw://localhost/nothing.css", kIndex, "text/html"},
      // ".." stays in the key, so it never reaches a record beside or above.
      {"tw://localhost/assets/../viewer.html", kIndex, "text/html"},
      {"tw://localhost/%2E%2E/viewer.html", kIndex, "text/html"},
      // A request not under the page origin serves the index page.
      {"http://127.0.0.1:9/viewer.html", kIndex, "text/html"},
      {"checked://localhost/viewer.html", kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    Served s = serve(c.url);
    EXPECT_EQ(s.status, 200) << c.url;
    EXPECT_EQ(s.body, c.body) << c.url;
    EXPECT_EQ(s.type, c.type) << c.url;
    // The policy goes with what is served: a missing ".js" path ends at the index page and so
    // carries one.
    EXPECT_EQ(s.has_policy, c.type == "text/html") << c.url;
  }
}

TEST(ServePage, ContentTypeFromSignatureThenRequestedExtension) {
  // A PNG is a PNG whatever the path says, unless the path asks for SVG.
  EXPECT_EQ(serve("tw://localhost/assets/logo-aaaaaaaa.png").type, "image/png");
  // Text without an HTML start takes the requested path's extension; the policy follows the
  // record's key.
  Served s = serve("tw://localhost/assets/page-Xy_9-000.html");
  EXPECT_EQ(s.type, "text/html");
  EXPECT_TRUE(s.has_policy);
}

// The sources of one directive, in written order; empty when it is absent or has none. In
// "default-src 'self'; style-src 'self' 'unsafe-inline'", asking for style-src matches the second
// part and gives "'self'" and "'unsafe-inline'". The text and both patterns are named locals
// because the iterators refer to them while they run.
std::vector<std::string> sources_of(std::string_view policy, std::string_view directive) {
  std::vector<std::string> found;
  int seen = 0;
  std::string text(policy);
  std::regex part("(?:^|; )([a-z-]+)((?: [^ ;]+)*)");
  for (std::sregex_iterator it(text.begin(), text.end(), part), end; it != end; ++it) {
    if ((*it)[1].str() != directive) continue;
    ++seen;
    std::string rest = (*it)[2];
    std::regex word("[^ ]+");
    for (std::sregex_iterator w(rest.begin(), rest.end(), word); w != end; ++w)
      found.push_back(w->str());
  }
  // Browsers ignore a repeated directive, so the sources of a second one would have no effect.
  EXPECT_LE(seen, 1) << directive << " written twice";
  return found;
}

TEST(ServePage, PolicyAddsScriptSourceWithEveryScriptHash) {
  PageResponse r = serve_page(served_config(), table(), "tw://localhost/", kOrigin);
  std::string_view policy = r.header("Content-Security-Policy");
  // The configured directives stay as they are; script-src joins them.
  EXPECT_TRUE(policy.starts_with(served_config().content_security_policy + "; ")) << policy;
  EXPECT_EQ(sources_of(policy, "script-src"),
            (std::vector<std::string>{"'self'", std::string(kHashA), std::string(kHashB)}));
  EXPECT_EQ(sources_of(policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));

  // A page's own inline hashes follow the script hashes.
  r = serve_page(served_config(), table(), "tw://localhost/inline.html", kOrigin);
  // The header is fetched again: the assignment replaced the response that `policy` pointed into.
  EXPECT_EQ(sources_of(r.header("Content-Security-Policy"), "script-src"),
            (std::vector<std::string>{"'self'", std::string(kHashA), std::string(kHashB),
                                      std::string(kInlineHash)}));
}

TEST(ServePage, NoncePlaceholdersBecomeFreshNoncesInThePolicy) {
  PageResponse a = serve_page(served_config(), table(), "tw://localhost/nonce", kOrigin);
  PageResponse b = serve_page(served_config(), table(), "tw://localhost/nonce", kOrigin);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.find("__TW_"), std::string::npos) << a.body;
  // The rest of the page is fixed, so differing bodies mean differing nonces.
  EXPECT_NE(a.body, b.body);  // fresh numbers per request

  std::regex nonce("nonce=\"([0-9]+)\"");
  std::vector<std::string> in_page;
  for (std::sregex_iterator it(a.body.begin(), a.body.end(), nonce), end; it != end; ++it)
    in_page.push_back((*it)[1]);
  // Two scripts and one style, in page order; the checks below index by that order, so the test
  // must stop here on another count.
  ASSERT_EQ(in_page.size(), 3u);

  std::string_view policy = a.header("Content-Security-Policy");
  // Nonces stand between 'self' and the script hashes, in the order of their tags.
  EXPECT_EQ(sources_of(policy, "script-src"),
            (std::vector<std::string>{"'self'", "'nonce-" + in_page[0] + "'",
                                      "'nonce-" + in_page[1] + "'", std::string(kHashA),
                                      std::string(kHashB)}));
  EXPECT_EQ(sources_of(policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + in_page[2] + "'"}));
}

TEST(ServePage, FailuresAnswer500WithText) {
  // Without an index page the fallback has nowhere to end, so the answer names the requested path.
  // That path is decoded and loses one leading slash and a trailing one: "/a/b%20c/" reads "a/b
  // c", while "//x" keeps its second slash. The byte %FF is not valid UTF-8 and becomes the
  // replacement character; "%zz" is no escape and stays as written.
  AssetTable no_index(records({{"/viewer.html", std::string(kViewer)}}), {}, {});
  struct Case {
    std::string_view url;
    std::string_view text;
  } cases[] = {
      {"tw://localhost/", "asset not found: index.html"},
      {"tw://localhost/a/b%20c/", "asset not found: a/b c"},
      {"tw://localhost//x", "asset not found: /x"},
      {"tw://localhost/%FF%zz", "asset not found: \xEF\xBF\xBD%zz"},
  };
  for (const auto& c : cases) {
    Served s = serve(c.url, no_index);
    EXPECT_EQ(s.status, 500) << c.url;
    EXPECT_EQ(s.type, "text/plain");
    EXPECT_EQ(s.body, c.text);
    EXPECT_FALSE(s.has_policy);
  }

  // Half a brotli stream: the record is found but cannot be unpacked, which must give an error and
  // not a shortened page. `cut` has to outlive `broken`, which only refers to its bytes.
  std::string cut = compress(kIndex);
  cut.resize(cut.size() / 2);
  AssetTable broken({{"/index.html", cut}}, {}, {});
  Served s = serve("tw://localhost/", broken);
  EXPECT_EQ(s.status, 500);
  EXPECT_EQ(s.type, "text/plain");
  EXPECT_FALSE(s.body.empty());
}

}  // namespace
}  // namespace tw::shell
