/*
 * Checks the parsing, printing, encoding and joining of local and remote paths, mostly from rows
 * of a shared JSON table. The first test gives the table runner one small adapter per function
 * name; an adapter unpacks a row's JSON input, makes the call and turns the result back into JSON.
 * A later test walks the same table again to check that printing a location and parsing it back
 * loses nothing. The remaining tests hold what the rows leave out: error code names, the resolved
 * key as a typed value, bytes that are not UTF-8, and joining a relative path name by name.
 */
#include "core/vpath/vpath.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "core/vpath/table_test_util.h"

namespace tw::vpath {
namespace {

using testing::optional_text;

json url_json(const RemoteUrl& url) {
  return {{"kind", std::string(scheme_text(url.kind))},
          {"user", optional_text(url.user)},
          {"host", url.host},
          {"port", url.port},
          {"portExplicit", url.port_explicit},
          {"segments", url.segments},
          {"text", remote_url_text(url)}};
}

// For rows whose subject is another function and whose input must be a valid address. A failed
// parse is recorded with the input, and the default location returned instead keeps the run going
// without reading an absent value.
RemoteUrl parsed(const json& input) {
  auto url = parse_remote_url(input.get<std::string>());
  EXPECT_TRUE(url) << input;
  return url.value_or(RemoteUrl{});
}

TEST(VpathTable, EveryRowGivesItsExpectedAnswer) {
  testing::run_table(
      "paths/vpath.json",
      {
          {"trim_spaces", [](const json& in) { return json(trim_spaces(in.get<std::string>())); }},
          {"split_remote_scheme",
           [](const json& in) -> json {
             // The input stays in a named local until `rest` has been copied into a string, so a
             // `rest` that points into the input is still valid when the JSON is built.
             const std::string text = in.get<std::string>();
             auto split = split_remote_scheme(text);
             // A null pointer becomes JSON null, which is how a row says that there is no answer.
             if (!split) return nullptr;
             return {{"kind", std::string(scheme_text(split->kind))},
                     {"rest", std::string(split->rest)}};
           }},
          {"is_virtual_path",
           [](const json& in) { return json(is_virtual_path(in.get<std::string>())); }},
          {"percent_decode",
           [](const json& in) -> json {
             auto text = percent_decode(in.get<std::string>());
             // A failure becomes an object with only an "error" text, so a row tells it apart from
             // a decoded string.
             if (!text) return {{"error", text.error().message}};
             return *text;
           }},
          {"percent_encode_part",
           [](const json& in) {
             // The input is a pair of text and mode; "user" picks the user form and every other
             // value the segment form.
             const auto mode = in[1] == "user" ? EncodeMode::User : EncodeMode::Segment;
             return json(percent_encode_part(in[0].get<std::string>(), mode));
           }},
          {"parse_remote_url",
           [](const json& in) -> json {
             auto url = parse_remote_url(in.get<std::string>());
             if (!url) return {{"error", url.error().message}};
             return url_json(*url);
           }},
          {"remote_url_origin", [](const json& in) { return json(remote_url_origin(parsed(in))); }},
          {"normalize_remote_path",
           [](const json& in) { return json(normalize_remote_path(in.get<std::string>())); }},
          {"normalize_path_text",
           [](const json& in) { return json(normalize_path_text(in.get<std::string>())); }},
          {"parse_remote_path",
           [](const json& in) -> json {
             const ParsedRemotePath p = parse_remote_path(in.get<std::string>());
             // Each case returns, so the null after the switch is reached only for a status
             // outside these three.
             switch (p.status) {
               case ParsedRemotePath::Status::NotRemote:
                 return {{"status", "NotRemote"}};
               case ParsedRemotePath::Status::Unparsed:
                 return {{"status", "Unparsed"}, {"text", p.text}};
               case ParsedRemotePath::Status::Parsed:
                 return {{"status", "Parsed"}, {"text", remote_url_text(p.url)}};
             }
             return nullptr;
           }},
          {"parse_remote_target",
           [](const json& in) -> json {
             auto key = parse_remote_target(in.get<std::string>());
             if (!key) return nullptr;
             return {{"user", optional_text(key->user)},
                     {"host", key->host},
                     {"port", key->port},
                     {"kind", std::string(scheme_text(key->kind))}};
           }},
          {"vpath_push",
           [](const json& in) {
             // The push takes a parsed location, so the base is parsed first and the result
             // printed again for the row to compare.
             return json(remote_url_text(vpath_push(parsed(in[0]), in[1].get<std::string>())));
           }},
          {"vpath_join",
           [](const json& in) {
             return json(vpath_join(in[0].get<std::string>(), in[1].get<std::string>()));
           }},
          {"vpath_parent",
           [](const json& in) { return optional_text(vpath_parent(in.get<std::string>())); }},
      });
}

// Printing a parsed location and parsing the print gives the same location back.
TEST(Vpath, CanonicalTextParsesToTheSameLocation) {
  for (const json& row : testing::load_table("paths/vpath.json")) {
    // The function name is tested first, so "expected" is looked into only for parse rows, and
    // those that expect an error have no location to print.
    if (row["fn"] != "parse_remote_url" || row["expected"].contains("error")) continue;
    const RemoteUrl url = parsed(row["input"]);
    const std::string text = remote_url_text(url);
    auto again = parse_remote_url(text);
    // The next line dereferences the result, so a failed second parse has to end the test here.
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, url) << text;
  }
}

TEST(Vpath, ParseErrorsCarryTheirCodeName) {
  auto url = parse_remote_url("sftp://h:0/");
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().is("BadPort"));
  EXPECT_EQ(url.error().message, remote_path_error_text(RemotePathError::BadPort));
  EXPECT_TRUE(parse_remote_url("/home/a").error().is("NotRemote"));
  // %FF decodes to the single byte 0xFF, which cannot occur in UTF-8.
  EXPECT_TRUE(percent_decode("%FF").error().is("BadEncoding"));
}

TEST(Vpath, ResolvedKeyUsesTheDefaultPort) {
  const auto key = parse_remote_target("davs://User@Host/x");
  ASSERT_TRUE(key);
  // The address names no port, so 443 comes from the scheme. The host is lower-cased while the
  // user keeps its case, and the path "/x" has no part in the key.
  EXPECT_EQ(*key, (RemoteKey{"User", "host", 443, RemoteKind::Davs}));
}

// Bytes that are not UTF-8 (which a JSON table cannot hold) are escaped, never written raw.
TEST(Vpath, IllFormedBytesAreEscapedWhenEncoding) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\xFFb" would
  // be one escape. 0xC3 opens a two-byte character that never gets its second byte, so it is
  // escaped like 0xFF.
  EXPECT_EQ(percent_encode_part("a\xFF"
                                "b\xC3",
                                EncodeMode::Segment),
            "a%FFb%C3");
  // These three bytes are U+FFFD written properly, so they pass through unchanged although that
  // character often stands for a decoding failure.
  EXPECT_EQ(percent_encode_part("\xEF\xBF\xBD", EncodeMode::Segment), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tw::vpath

namespace tw::vpath {
namespace {

// A walk's relative path is joined name by name, so each name is encoded as its location's form
// wants and a '/' inside the relative path never reaches a server's text as one segment.
TEST(Vpath, JoinsARelativePathNameByName) {
  // Each case is a base and a relative path, then the joined text. A space stays as it is under a
  // local base and becomes %20 under a remote one; with "x/../y" the ".." takes back the "x",
  // leaving /d/y.
  const std::pair<std::array<std::string_view, 2>, std::string_view> cases[] = {
      {{"/home", "a/b c"}, "/home/a/b c"},
      {{"/home", ""}, "/home"},
      {{"sftp://h/d", "a b/c"}, "sftp://h/d/a%20b/c"},
      {{"sftp://h/d", "x/../y"}, "sftp://h/d/y"},
      {{"/a.zip>", "d/x"}, "/a.zip>/d/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vpath_join_relative(in[0], in[1]), want) << in[1];
}

}  // namespace
}  // namespace tw::vpath
