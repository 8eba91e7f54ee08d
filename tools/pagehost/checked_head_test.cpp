// The media route's own reading of request heads: what it takes, what it leaves to the HTTP
// library, and the fields it hands the route, as the library would hand them.
#include "tools/pagehost/checked_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace httplib::detail {
// The library's own reason phrases, which its status lines carry.
const char* status_message(int status);
}  // namespace httplib::detail

namespace tw::pagehost {
namespace {

// The path has percent escapes, which are taken there but refused in the query. The token is the
// second parameter, so reading it means stepping over "kind=audio" first.
const std::string kTarget = "/checked/%2Fm%2Fclip.wav?kind=audio&token=t0k";

// `headers` brings its own line ends, and `start` includes the space after the method, so a case
// can break either one. With no headers the result is the request line, "Host: x" and the blank
// line.
std::string get(const std::string& headers, const std::string& target = kTarget,
                const std::string& start = "GET ", const std::string& version = "HTTP/1.1") {
  return start + target + " " + version + "\r\nHost: x\r\n" + headers + "\r\n";
}

TEST(CheckedHead, ReadsThePlainHeadsAsTheLibraryReadsThem) {
  // A case lists its fields only up to the last one that differs from these defaults: the usual
  // token, no range, no Connection header, a GET and a connection that stays open.
  struct Case {
    const char* what;
    std::string bytes;
    std::string token = "t0k";
    std::optional<std::string> range;
    std::optional<std::string> connection;
    bool head_method = false;
    bool closes = false;
  };
  // In "token==abc" the parts are "token", an empty one and "abc"; the empty one is dropped, which
  // leaves "abc" as the value. In "token&token=c" the first piece already has the name, so its
  // empty value is the answer and "c" is never reached. Connection values are compared with case:
  // on HTTP/1.0 "keep-alive" still closes, as only "Keep-Alive" keeps it open.
  const Case cases[] = {
      {"a range", get("Range: bytes=0-1023\r\n"), "t0k", "bytes=0-1023"},
      {"names in any case, values trimmed", get("rAnGe: \t bytes=5-  \r\n"), "t0k", "bytes=5-"},
      {"the first range counts", get("Range: bytes=-9\r\nRange: bytes=1-2\r\n"), "t0k", "bytes=-9"},
      {"a header without a value is none", get("Range:  \r\nRange: bytes=1-2\r\n"), "t0k",
       "bytes=1-2"},
      {"a line without a colon is skipped", get("nonsense\r\nRange: bytes=1-2\r\n"), "t0k",
       "bytes=1-2"},
      {"a name with a space is another name", get("Range : bytes=1-2\r\n")},
      {"no digits at all", get("Range: bytes=-\r\n"), "t0k", "bytes=-"},
      {"HEAD", get("", kTarget, "HEAD "), "t0k", std::nullopt, std::nullopt, true},
      {"close", get("Connection: close\r\n"), "t0k", std::nullopt, "close", false, true},
      {"close is one spelling", get("Connection: Close\r\n"), "t0k", std::nullopt, "Close"},
      {"HTTP/1.0 ends the connection", get("", kTarget, "GET ", "HTTP/1.0"), "t0k", std::nullopt,
       std::nullopt, false, true},
      {"unless it asks to keep it", get("Connection: Keep-Alive\r\n", kTarget, "GET ", "HTTP/1.0"),
       "t0k", std::nullopt, "Keep-Alive"},
      {"which is one spelling too", get("Connection: keep-alive\r\n", kTarget, "GET ", "HTTP/1.0"),
       "t0k", std::nullopt, "keep-alive", false, true},
      // The query as the library splits it: empty parts dropped, the last part the value, the
      // first piece of the name.
      {"no token", get("", "/checked/%2Fa.wav?kind=audio"), ""},
      {"empty parts dropped", get("", "/checked/%2Fa.wav?kind=audio&&token==abc&"), "abc"},
      {"the last part is the value", get("", "/checked/%2Fa.wav?token=a=b&kind=audio"), "b"},
      {"the first token counts", get("", "/checked/%2Fa.wav?token=a&token=b"), "a"},
      {"a longer name is another", get("", "/checked/%2Fa.wav?tokens=a&xtoken=b"), ""},
      {"a name alone", get("", "/checked/%2Fa.wav?token&token=c"), ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The start of another request follows the head, so `size` must stop at the first blank line
    // and not at the end of the bytes. The string is a named local because the views in `h` point
    // into it.
    const std::string pipelined = k.bytes + "GET /next";
    const auto h = read_checked_head(pipelined);
    // Ends the test here if the head was not taken, since the lines below read through `h`.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->size, k.bytes.size());
    EXPECT_EQ(h->token, k.token);
    EXPECT_EQ(h->range, k.range);
    EXPECT_EQ(h->connection, k.connection);
    EXPECT_EQ(h->head_method, k.head_method);
    // Worked out from the Connection value and the version together, so this also checks that the
    // request line's version was recorded.
    EXPECT_EQ(h->closes_connection(), k.closes);
    EXPECT_TRUE(h->target.starts_with("/checked/"));
  }
}

// Every head the library would read otherwise, or that it answers on its own, is left to it.
TEST(CheckedHead, LeavesEveryOtherHeadToTheLibrary) {
  // The target has 9 + 8200 + 11 = 8220 characters; with the method, version and line end the
  // request line comes to 8235 bytes, over the limit of 8192.
  const std::string long_target = "/checked/" + std::string(8200, 'a') + "?kind=audio";
  // 7 + 8190 characters and the line end make 8199 bytes. The length is checked before the name,
  // so even a header the route does not read is refused.
  const std::string long_header = "X-Pad: " + std::string(8190, 'a') + "\r\n";
  // The first case lacks only its last byte, so no blank line is found. The bare LF among the
  // headers ends the same way, because "\n\r\n" is not a blank line here, while the LF after the
  // request line is caught by the check of each byte. The range 5-3 fails because its start is
  // past its end, and the 19-digit number because 18 digits are the most taken. The control byte's
  // literal is split so that "b" is not read as part of the hexadecimal escape.
  const std::pair<const char*, std::string> cases[] = {
      {"not whole yet", get("").substr(0, get("").size() - 1)},
      {"nothing", ""},
      {"a bare LF ends a line", "GET " + kTarget + " HTTP/1.1\nHost: x\r\n\r\n"},
      {"a bare LF among the headers", get("Range: bytes=0-1\n")},
      {"a bare CR", get("Range: bytes=0-1\r \r\n")},
      {"a byte past ASCII", get("X-Name: caf\xc3\xa9\r\n")},
      {"a control byte", get(std::string("X-Name: a\x01"
                                         "b\r\n"))},
      {"POST", get("", kTarget, "POST ")},
      {"a lower-case method", get("", kTarget, "get ")},
      {"two spaces", get("", kTarget, "GET  ")},
      {"a tab in the target", get("", "/checked/a\t?kind=audio")},
      {"another version", get("", kTarget, "GET ", "HTTP/1.2")},
      {"no version", "GET " + kTarget + "\r\nHost: x\r\n\r\n"},
      {"another route", get("", "/events?token=t0k")},
      {"the prefix encoded", get("", "/%63hecked/a?kind=audio")},
      {"no query", get("", "/checked/%2Fa.wav")},
      {"two question marks", get("", "/checked/%2Fa.wav?kind=audio?token=t0k")},
      {"a %u escape in the path", get("", "/checked/%u0041.wav?kind=audio")},
      {"a line feed in the path", get("", "/checked/a%0a.wav?kind=audio")},
      {"a carriage return in the path", get("", "/checked/a%0D.wav?kind=audio")},
      {"a percent sign in the query", get("", "/checked/a.wav?kind=audio&token=%74")},
      {"a plus in the query", get("", "/checked/a.wav?kind=audio&token=a+b")},
      {"a percent sign in a range", get("Range: bytes=%30-1\r\n")},
      {"a percent sign in an origin", get("Origin: http://a%2Fb\r\n")},
      {"a percent sign in a window", get("X-Tw-Window: a%20b\r\n")},
      {"a percent sign in Connection", get("Connection: %63lose\r\n")},
      {"a range backwards", get("Range: bytes=5-3\r\n")},
      {"two ranges", get("Range: bytes=0-1,3-4\r\n")},
      {"a plus in a range", get("Range: bytes=+1-\r\n")},
      {"a space in a range", get("Range: bytes= 1-2\r\n")},
      {"another unit", get("Range: items=1-2\r\n")},
      {"a range number of 19 digits", get("Range: bytes=1000000000000000000-\r\n")},
      {"Expect", get("Expect: 100-continue\r\n")},
      {"Transfer-Encoding", get("Transfer-Encoding: chunked\r\n")},
      {"a request line over the limit", get("", long_target)},
      {"a header line over the limit", get(long_header)},
  };
  // EXPECT goes on after a failure, so one run names every head that was wrongly taken.
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(read_checked_head(bytes)) << what;
  // A percent sign in a header the route does not read is the library's business only.
  EXPECT_TRUE(read_checked_head(get("Referer: http://a/%41\r\n")));
}

TEST(CheckedHead, StatusLinesCarryTheLibrarysReasonPhrases) {
  // Runs through the numbers from 100 to 599, including those that are no registered status, so
  // the fallback phrase is compared too. A string_view against a C string compares the text and
  // not the pointers.
  for (int status = 100; status < 600; ++status)
    EXPECT_EQ(status_text(status), httplib::detail::status_message(status)) << status;
}

}  // namespace
}  // namespace tw::pagehost
