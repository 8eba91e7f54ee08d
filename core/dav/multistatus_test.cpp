/*
 * Checks the multistatus reader and its number, status and date helpers against literal bodies and
 * hand-computed values. Small builders wrap fragments into a full reply, and tables of cases run
 * through parse_multistatus, comparing either the whole response list or the exact error text and
 * kind. Another group feeds the same bodies to MultistatusStream in small pieces and demands the
 * answer of the one-call parse. The remaining groups pin the exact limits of depth, field length
 * and response count, a value at the limit passing and the next one failing.
 */
#include "core/dav/multistatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io_kind.h"

namespace tw::dav {
namespace {

// The XML declaration here is exactly 38 characters long. The case with comments and processing
// instructions cuts it off with substr(38) to put its own prologue first, so a change to the
// declaration's length must be matched there.
std::string ms(std::string_view inner) {
  return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" +
         std::string(inner) + "</d:multistatus>";
}

// One response with one propstat holding `props`, answered with `status`.
std::string one(std::string_view href, std::string_view props,
                std::string_view status = "HTTP/1.1 200 OK") {
  // Both texts go in unescaped, so a case can place references, CDATA, comments or child elements
  // in them. The status follows the prop element, which means the properties are read before it is
  // known whether they count.
  return "<d:response><d:href>" + std::string(href) + "</d:href><d:propstat><d:prop>" +
         std::string(props) + "</d:prop><d:status>" + std::string(status) +
         "</d:status></d:propstat></d:response>";
}

// What a response from one() must equal with its default 200 status and no property that is read:
// the merged flag is set even if the prop element is empty. The helpers below take and return by
// value, so they nest around this.
DavResponse ok(std::string href) {
  DavResponse r;
  r.href = std::move(href);
  r.ok_propstat = true;
  return r;
}
DavResponse with_size(DavResponse r, std::uint64_t size) {
  r.size = size;
  return r;
}
DavResponse folder(DavResponse r) {
  r.collection = true;
  return r;
}

// 2001-09-09 01:46:40 UTC, Unix 1000000000, in 100 ns units since 1601.
constexpr std::int64_t kBillion = 1000000000LL * 10000000 + 116444736000000000LL;

// The comparison uses the defaulted equality of DavResponse, so a field left unset in an expected
// value asserts that the parser left it unset too.
struct Good {
  const char* what;
  std::string body;
  std::vector<DavResponse> expected;
};

TEST(Multistatus, ReadsResponsesWhateverTheNamespaceSpelling) {
  // Three spellings must give this one instant: the GMT form, 03:46:40.987 at +02:00 (less two
  // hours, the .987 dropped), and a form with a space for the T and blanks around it.
  DavResponse dated = ok("/f");
  dated.modified = kBillion;
  DavResponse tagged = ok("/f");
  tagged.etag = "\"abc\"";
  // ok_propstat stays false here and no etag is set: with a 404, or with a status text that holds
  // no code, the propstat is not merged, but the response itself is still listed.
  DavResponse missing_only;
  missing_only.href = "/gone";
  // The size is 7 from the 200 propstat, not 99 from the 404 one, and the collection marker in the
  // latter must not make this a folder.
  DavResponse mixed = with_size(ok("/m"), 7);
  // The case sends two hrefs and the later one wins, trimmed. With no propstat at all, ok_propstat
  // remains false while the response-level status is kept.
  DavResponse response_status;
  response_status.href = "/r";
  response_status.status = 404;

  const std::vector<Good> cases = {
      {"prefix bound to DAV:",
       ms(one("/a/", "<d:resourcetype><d:collection/></d:resourcetype>")),
       {folder(ok("/a/"))}},
      {"default namespace of DAV:",
       R"(<multistatus xmlns="DAV:"><response><href>/b</href><propstat><prop>)"
       R"(<getcontentlength>12</getcontentlength></prop><status>HTTP/1.1 200 OK</status>)"
       R"(</propstat></response></multistatus>)",
       {with_size(ok("/b"), 12)}},
      {"another prefix, rebound inside",
       R"(<X:multistatus xmlns:X="DAV:"><X:response xmlns:Y="DAV:"><Y:href>/c</Y:href>)"
       R"(<X:propstat><Y:prop><X:resourcetype><Y:collection></Y:collection></X:resourcetype>)"
       R"(</Y:prop><X:status>HTTP/1.1 200 OK</X:status></X:propstat></X:response></X:multistatus>)",
       {folder(ok("/c"))}},
      {"DAV elements under a foreign element are not seen",
       ms("<d:response><d:href>/d</d:href><d:propstat><d:prop><o:x xmlns:o=\"urn:o\">"
          "<d:getcontentlength>5</d:getcontentlength></o:x></d:prop><d:status>HTTP/1.1 200 "
          "OK</d:status></d:propstat></d:response>"),
       {ok("/d")}},
      {"foreign properties and unbound prefixes are ignored",
       ms(one("/e",
              "<z:size xmlns:z=\"urn:z\">9</z:size><q:getcontentlength>3</q:getcontentlength>")),
       {ok("/e")}},
      {"HTTP date and RFC 3339 dates of one instant agree, fraction dropped",
       ms(one("/f", "<d:getlastmodified>Sun, 09 Sep 2001 01:46:40 GMT</d:getlastmodified>") +
          one("/f", "<d:getlastmodified>2001-09-09T03:46:40.987+02:00</d:getlastmodified>") +
          one("/f", "<d:getlastmodified> 2001-09-09 01:46:40Z </d:getlastmodified>")),
       {dated, dated, dated}},
      {"unreadable dates and sizes give none",
       ms(one("/f",
              "<d:getlastmodified>yesterday</d:getlastmodified>"
              "<d:getcontentlength></d:getcontentlength>") +
          one("/f",
              "<d:getcontentlength>4x</d:getcontentlength>"
              "<d:getlastmodified>1600-12-31T23:59:59Z</d:getlastmodified>")),
       {ok("/f"), ok("/f")}},
      {"size trimmed and with a plus",
       ms(one("/f", "<d:getcontentlength> 42 </d:getcontentlength>") +
          one("/f", "<d:getcontentlength>+8</d:getcontentlength>")),
       {with_size(ok("/f"), 42), with_size(ok("/f"), 8)}},
      {"etag kept with its quotes, empty etag is none",
       ms(one("/f", "<d:getetag>\"abc\"</d:getetag>") + one("/f", "<d:getetag> </d:getetag>")),
       {tagged, ok("/f")}},
      {"a 404 propstat contributes nothing",
       ms("<d:response><d:href>/m</d:href><d:propstat><d:prop><d:getcontentlength>7"
          "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
          "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
          "<d:getcontentlength>99</d:getcontentlength></d:prop>"
          "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>" +
          one("/gone", "<d:getetag>x</d:getetag>", "HTTP/1.1 404 Not Found") +
          one("/gone", "<d:getetag>x</d:getetag>", "garbage")),
       {mixed, missing_only, missing_only}},
      {"a response-level status and a later href",
       ms("<d:response><d:href>/first</d:href><d:href> /r </d:href>"
          "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>"),
       {response_status}},
      {"percent-encoded hrefs stay as sent; references are decoded",
       ms(one("/a%20b/&amp;c&#x1F600;&#233;&lt;", "") + one("<![CDATA[/x&y]]>", "")),
       {ok("/a%20b/&c\xF0\x9F\x98\x80\xC3\xA9<"), ok("/x&y")}},
      {"comments, processing instructions and white space between",
       "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n" +
           ms(one("/f<!-- inside -->g", "")).substr(38) + "\n<!-- after -->\n",
       {ok("/fg")}},
      {"an empty multistatus", ms(""), {}},
  };
  for (const auto& c : cases) {
    auto got = parse_multistatus(c.body, std::nullopt);
    // ASSERT leaves the whole test at the first body that fails to parse, since the next line
    // dereferences the result; a wrong value only marks its case and the loop goes on.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.what;
  }
}

struct Bad {
  const char* what;
  std::string body;
  std::string_view message;
};

// The depth excludes the root that ms() adds: nested(63) opens 64 elements, equal to kMaxDepth,
// and nested(64) opens 65.
std::string nested(std::size_t depth, std::string_view leaf = "") {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += "<d:x>";
    close += "</d:x>";
  }
  return open + std::string(leaf) + close;
}

TEST(Multistatus, RefusesHostileAndBrokenBodiesWholly) {
  // Expanded, c would be ten b of ten a each, 100 copies of a three-byte text. The expected error
  // is the DTD one although an entity reference follows later, so the refusal has to come at the
  // declaration.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"lol\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "]>" +
      ms(one("&c;", ""));
  // Field length counts decoded bytes: 65535 letters and two ampersand references make 65537, one
  // over the limit. The character references cover zero, a surrogate and the first value past
  // U+10FFFF.
  const std::vector<Bad> cases = {
      {"no namespace at all", "<multistatus><response><href>/a</href></response></multistatus>",
       kNotMultistatusText},
      {"another root", R"(<d:prop xmlns:d="DAV:"/>)", kNotMultistatusText},
      {"an empty body", "", kNotMultistatusText},
      {"an entity bomb", laughs, kDtdText},
      {"a DTD alone", "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>", kDtdText},
      {"an undefined entity", ms(one("/a&nbsp;b", "")), kUndefinedEntityText},
      {"a reference to zero", ms(one("/a&#0;", "")), kBadCharRefText},
      {"a reference to a surrogate", ms(one("/a&#xD800;", "")), kBadCharRefText},
      {"a reference beyond Unicode", ms(one("/a&#x110000;", "")), kBadCharRefText},
      {"65 open elements", ms(nested(64)), kTooDeepText},
      {"input ends inside an element", R"(<d:multistatus xmlns:d="DAV:"><d:response>)",
       kIncompleteText},
      {"a field one byte too long", ms(one(std::string(kMaxFieldBytes + 1, 'a'), "")),
       kFieldTooLongText},
      {"a long field made of references",
       ms(one(std::string(kMaxFieldBytes - 1, 'a') + "&amp;&amp;", "")), kFieldTooLongText},
  };
  for (const auto& c : cases) {
    auto got = parse_multistatus(c.body, std::nullopt);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
    EXPECT_EQ(got.error().kind, io_kind::kInvalidData) << c.what;
  }

  // The text of this error carries a detail in parentheses, so only the part before it is
  // compared.
  auto mismatched = parse_multistatus(ms("<d:response></d:href>"), std::nullopt);
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(mismatched.error().message.starts_with("WebDAV 回應不是有效的 XML("))
      << mismatched.error().message;
}

TEST(Multistatus, FieldsAndDepthUpToTheirLimitsPass) {
  // Exactly 65536 bytes, the partner of the refused field that is one byte longer.
  const std::string href(kMaxFieldBytes, 'h');
  auto got = parse_multistatus(ms(one(href, "")), std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->at(0).href, href);
  // The root and 63 levels beneath it.
  EXPECT_TRUE(parse_multistatus(ms(nested(63)), std::nullopt));
}

TEST(Multistatus, CountsResponsesAgainstTheCap) {
  std::string four;
  for (int i = 0; i < 4; ++i) four += one("/" + std::to_string(i), "");
  auto at_cap = parse_multistatus(ms(four), 4);
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->size(), 4u);
  // The fifth response exceeds the cap of 4, and the message names the cap rather than the number
  // found.
  auto over = parse_multistatus(ms(four + one("/4", "")), 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "資料夾項目過多(超過 4 項),已停止");
  // Responses in the wrong place are not responses, and do not count.
  EXPECT_TRUE(parse_multistatus(ms(four + "<d:x>" + one("/n", "") + "</d:x>"), 4));
}

// A body fed to the stream as pieces of `size` bytes: its responses, or the error's message.
std::string streamed(std::string_view body, std::size_t size, std::optional<std::size_t> cap,
                     std::vector<DavResponse>* out) {
  // A failed parse stays failed, so each run needs a new stream. An empty result string means
  // success; on failure `out` is left untouched. `size` must be above zero or the loop would not
  // advance.
  MultistatusStream stream(cap);
  for (std::size_t at = 0; at < body.size(); at += size)
    if (auto fed = stream.feed(body.substr(at, size)); !fed) return fed.error().message;
  auto done = stream.finish();
  if (!done) return done.error().message;
  *out = std::move(*done);
  return {};
}

TEST(Multistatus, ABodyReadAsItArrivesGivesWhatTheWholeBodyGives) {
  DavResponse dated = with_size(ok("/a b/&c\xF0\x9F\x98\x80"), 3);
  dated.modified = kBillion;
  dated.etag = "\"e\"";
  // With a cap of 2 these end differently: two full responses, an undefined entity, a DTD, a field
  // of 65534 + 3 bytes, a third response over the cap, an unfinished body and a root outside the
  // DAV: namespace.
  const std::string bodies[] = {
      ms("\n<d:response xmlns:e=\"DAV:\">\n <e:href> /a b/&amp;c&#x1F600; </e:href>"
         "<d:propstat><d:prop><d:getcontentlength>3</d:getcontentlength>"
         "<d:getlastmodified>Sun, 09 Sep 2001 01:46:40 GMT</d:getlastmodified>"
         "<d:getetag><![CDATA[\"e\"]]></d:getetag><d:resourcetype/></d:prop>"
         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n" +
         one("/b/", "<d:resourcetype><d:collection/></d:resourcetype>")) +
          "\n<!-- c -->\n",
      ms(one("/a&nbsp;", "")),
      "<!DOCTYPE d:multistatus [<!ENTITY a \"lol\">]>" + ms(one("&a;", "")),
      ms(one(std::string(kMaxFieldBytes - 2, 'a') + "&lt;&gt;&amp;", "")),
      ms(one("/1", "") + one("/2", "") + one("/3", "")),
      R"(<d:multistatus xmlns:d="DAV:"><d:response>)",
      "<multistatus/>",
  };
  const std::vector<DavResponse> first = {dated, folder(ok("/b/"))};
  std::vector<DavResponse> check;
  // Pins the first body to known values, because the loop below only compares the two ways of
  // reading and would miss a mistake common to both.
  ASSERT_EQ(streamed(bodies[0], bodies[0].size(), std::nullopt, &check), "");
  EXPECT_EQ(check, first);
  for (const auto& body : bodies) {
    auto whole = parse_multistatus(body, 2);
    const std::string want = whole ? std::string() : whole.error().message;
    // Pieces of one byte split every tag, reference and CDATA marker; the larger sizes move the
    // cuts to other places.
    for (std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(64)}) {
      std::vector<DavResponse> got;
      EXPECT_EQ(streamed(body, size, 2, &got), want) << body.substr(0, 80) << " by " << size;
      if (whole) {
        EXPECT_EQ(got, *whole) << body.substr(0, 80) << " by " << size;
      }
    }
  }
}

TEST(Multistatus, StatusCodesAndNumbers) {
  EXPECT_EQ(dav_status_code("HTTP/1.1 200 OK"), 200);
  // The ideographic space U+3000 separates words too, and the code may carry a plus.
  EXPECT_EQ(dav_status_code("HTTP/1.1\u3000+207"), 207);
  EXPECT_EQ(dav_status_code("HTTP/1.1"), std::nullopt);
  // One above the largest 16-bit value, so it gives none instead of wrapping to 0.
  EXPECT_EQ(dav_status_code("HTTP/1.1 65536 Big"), std::nullopt);
  EXPECT_EQ(dav_status_code("HTTP/1.1 2x0"), std::nullopt);
  EXPECT_EQ(dav_parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(dav_parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(dav_parse_u64("+"), std::nullopt);
  EXPECT_EQ(dav_parse_u64("-1"), std::nullopt);
}

TEST(Multistatus, DatesInBothFormsAndOffsets) {
  EXPECT_EQ(dav_parse_date("Sun, 09 Sep 2001 01:46:40 GMT"), kBillion);
  EXPECT_EQ(dav_parse_date("9 Sep 2001 03:46:40 +0200"), kBillion);
  // EST is five hours behind UTC, so 20:46:40 on the 8th is 01:46:40 on the 9th.
  EXPECT_EQ(dav_parse_date("Sat, 08 Sep 2001 20:46:40 EST"), kBillion);
  EXPECT_EQ(dav_parse_date("2001-09-08t21:46:40-04:00"), kBillion);
  // The first representable instant is a real value of 0, distinct from none one second earlier.
  EXPECT_EQ(dav_parse_date("1601-01-01T00:00:00Z"), 0);
  EXPECT_EQ(dav_parse_date("1600-12-31T23:59:59Z"), std::nullopt);
  EXPECT_EQ(dav_parse_date("2001-02-29T00:00:00Z"), std::nullopt);
  // Without an offset the instant is unknown, so there is no date.
  EXPECT_EQ(dav_parse_date("2001-09-09T01:46:40"), std::nullopt);
  EXPECT_EQ(dav_parse_date("Sun, 32 Sep 2001 01:46:40 GMT"), std::nullopt);
  // The servers' usual form, read at its fixed places, answers as the general reading does.
  EXPECT_EQ(dav_parse_date("SUN, 09 sep 2001 01:46:40 GMT"), kBillion);
  // This and the next text have the same 29 characters as the usual form, so length alone doesn't
  // tell them apart.
  EXPECT_EQ(dav_parse_date("Sun, 09 Sep 2001 01:46:40 UTC"), kBillion);
  EXPECT_EQ(dav_parse_date("Sun,  9 Sep 2001 01:46:40 GMT"), kBillion);
  EXPECT_EQ(dav_parse_date("Sun, 09 Sep 2001 01:46:4x GMT"), std::nullopt);
  EXPECT_EQ(dav_parse_date("Xyz, 09 Sep 2001 01:46:40 GMT"), std::nullopt);
  EXPECT_EQ(dav_parse_date("Sun, 09 Sex 2001 01:46:40 GMT"), std::nullopt);
  // 2001 is no leap year. Rolled over, the day would be 1 March, which was a Thursday, so the
  // weekday gives no hint of the error.
  EXPECT_EQ(dav_parse_date("Thu, 29 Feb 2001 01:46:40 GMT"), std::nullopt);
  EXPECT_EQ(dav_parse_date("Sun, 09 Sep 2001 24:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace tw::dav
