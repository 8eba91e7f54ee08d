/*
 * Checks the JSON text that passes between the launcher and the OCR worker, in both directions.
 * Table tests write each value, compare the text byte for byte and read it back, so a change of
 * key order, number form or escaping in the writer fails here. Other tests feed the readers text
 * made by hand: the request reader takes several forms of one request, and both readers must
 * refuse broken input with an error result. A reply is itself a result, so reading one gives a
 * result inside a result.
 */
#include "core/ocr/protocol/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw::ocr {
namespace {

// Every request the launcher writes, byte for byte, and read back by the worker.
TEST(OcrProtocol, RequestsAreWrittenInTheirOneFormAndReadBack) {
  // The raw strings hold their backslashes literally, so the quoted path shows how quotes and a
  // backslash are escaped, while the Chinese characters stay as plain UTF-8.
  struct Case {
    OcrRequest request;
    std::string_view text;
  } cases[] = {
      {CapabilitiesRequest{}, R"("Capabilities")"},
      {SubtitleTrackRequest{"/v/a b.mkv", "3", "zh-Hant"},
       R"({"SubtitleTrack":{"path":"/v/a b.mkv","track":"3","language":"zh-Hant"}})"},
      {SubtitleFileRequest{"/v/\"字幕\"\\.sup", "ja"},
       R"({"SubtitleFile":{"path":"/v/\"字幕\"\\.sup","language":"ja"}})"},
      {PageRequest{"/9j/", "en", true, "vertical-rtl", true},
       R"({"Page":{"jpeg":"/9j/","language":"en","include_words":true,"layout":"vertical-rtl","no_red":true}})"},
      {PageRequest{"QQ==", "en-US", false, "", false},
       R"({"Page":{"jpeg":"QQ==","language":"en-US","include_words":false,"layout":"","no_red":false}})"},
  };
  for (const auto& c : cases) {
    auto text = ocr_request_json(c.request);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
    // Reads the writer's own text, not the expected one, so the round trip is still checked when
    // the comparison above has failed.
    auto back = read_ocr_request(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.request) << c.text;
  }
  // 12 letters and two quotes: a request without fields is a bare JSON string, not an object.
  EXPECT_EQ(ocr_request_json(CapabilitiesRequest{})->size(), 14u);
}

TEST(OcrProtocol, APathThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff occurs nowhere in UTF-8.
  EXPECT_FALSE(ocr_request_json(SubtitleFileRequest{"/v/\xff.sup", "ja"}));
  // 0xc3 opens a two-byte character, but the dot after it is no continuation byte.
  EXPECT_FALSE(ocr_request_json(SubtitleTrackRequest{"/v/\xc3.mkv", "1", "ja"}));
}

// The worker's reader takes more than the writer writes.
TEST(OcrProtocol, TheWorkerReadsTheLenientForms) {
  // The fields left out here keep the struct's initial values, which must be what the reader gives
  // for keys that are absent from the text.
  const PageRequest plain{"QQ==", "en"};
  // The forms taken besides the written one: null for a kind without fields, blanks after the
  // text, keys in another order, unknown keys with nested values, and an array holding the fields
  // in their written order, whose optional tail may be missing.
  struct Case {
    std::string_view text;
    OcrRequest want;
  } cases[] = {
      {R"({"Capabilities":null})", CapabilitiesRequest{}},
      {"\"Capabilities\"  \r\n", CapabilitiesRequest{}},
      {R"({"Page":{"jpeg":"QQ==","language":"en"}})", plain},
      {R"({"Page":{"no_red":true,"language":"en","x":[{"y":1}],"jpeg":"QQ=="}})",
       PageRequest{"QQ==", "en", false, "", true}},
      {R"({"Page":["QQ==","en"]})", plain},
      {R"({"Page":["QQ==","en",true,"vertical-ltr"]})",
       PageRequest{"QQ==", "en", true, "vertical-ltr", false}},
      {R"({"SubtitleFile":["/v/a.sup","ja"]})", SubtitleFileRequest{"/v/a.sup", "ja"}},
      {R"({"SubtitleTrack":{"language":"ja","track":"2","path":"/a.mkv"}})",
       SubtitleTrackRequest{"/a.mkv", "2", "ja"}},
  };
  for (const auto& c : cases) {
    auto got = read_ocr_request(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// A page request nested exactly depth levels deep. The depth must be at least 3: at 2 the unknown
// key has no value, and below 2 the unsigned subtraction wraps to a huge count.
std::string nested_page(std::size_t depth) {
  // The Page object and its record are two levels; an unknown key holds the rest.
  std::string s = R"({"Page":{"jpeg":"QQ==","language":"en","deep":)";
  // For a depth of 128 this makes 126 opening and 126 closing brackets; the two braces then close
  // the record and the Page object.
  s += std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
  return s;
}

TEST(OcrProtocol, TheWorkerRefusesWhatIsNoRequest) {
  // The text is an owning string because the deep cases are built at run time; why is a part that
  // the error message must contain, not the whole message.
  struct Case {
    std::string text;
    std::string_view why;
  } cases[] = {
      {"", "not JSON"},
      {R"("Capabilities"x)", "not JSON"},
      {R"({"Page":)", "not JSON"},
      {"\xEF\xBB\xBF\"Capabilities\"", "byte-order mark"},
      {R"("Page")", "not an OCR request"},
      {R"({"Capabilities":{}})", "not an OCR request"},
      {R"({"Pages":{}})", "unknown kind"},
      {R"({"Page":{},"SubtitleFile":{}})", "not an OCR request"},
      {R"({"Page":{"jpeg":"QQ=="}})", "lacks \"language\""},
      {R"({"Page":{"jpeg":"QQ==","language":"en","include_words":1}})", "not a boolean"},
      {R"({"Page":{"jpeg":"QQ==","language":"en","layout":null}})", "not a string"},
      {R"({"Page":{"jpeg":"QQ==","jpeg":"QQ==","language":"en"}})", "not JSON"},
      {R"({"Page":["QQ=="]})", "lacks \"language\""},
      {R"({"Page":["QQ==","en",false,"",false,1]})", "at most 5"},
      {R"({"SubtitleTrack":{"path":"/a","language":"ja"}})", "lacks \"track\""},
      {R"({"SubtitleFile":"/a.sup"})", "neither an object nor an array"},
      {nested_page(129), "deeper than 128"},
      {std::string(300, '[') + std::string(300, ']'), "deeper than 128"},
  };
  for (const auto& c : cases) {
    auto got = read_ocr_request(c.text);
    ASSERT_FALSE(got) << c.text;
    // The text is cut to 80 characters so that a failing deep case does not fill the log with
    // brackets.
    EXPECT_NE(got.error().message.find(c.why), std::string::npos)
        << c.text.substr(0, 80) << ": " << got.error().message;
  }
  // The limit is inclusive: 128 levels still read, while 129 are refused in the table above.
  EXPECT_TRUE(read_ocr_request(nested_page(128)));
}

// Every reply the worker writes, byte for byte, and read back by the launcher.
TEST(OcrProtocol, RepliesAreWrittenInTheirOneFormAndReadBack) {
  // 0.1f must come out as 0.1. Widened to double it would print as 0.10000000149011612, so the
  // writer has to format the boxes as floats.
  const OcrLine with_words{
      "Hello world", 1.5f,
      12.0f,         0.25f,
      100.0f,        {{"Hello", 1.5f, 12.0f, 0.1f, 3.0f}, {"world", 7.0f, 12.0f, 2.0f, 3.0f}}};
  // Whole numbers keep their .0 and 1e20f becomes 1e+20; a line without words is written with no
  // words key at all.
  const OcrLine plain{"字", 0.0f, 0.0f, 3000.0f, 1e20f, {}};
  // The subtitle cases carry a second Ok or Err inside the outer Ok: a refused subtitle is still a
  // reply that succeeded. A text cue is written without picture or box, a bitmap cue without text.
  struct Case {
    OcrReply reply;
    std::string_view text;
  } cases[] = {
      {std::unexpected(OcrErrorKind::kUnavailable), R"({"Err":"unavailable"})"},
      {std::unexpected(OcrErrorKind::kLanguageUnavailable), R"({"Err":"languageUnavailable"})"},
      {std::unexpected(OcrErrorKind::kInvalidImage), R"({"Err":"invalidImage"})"},
      {std::unexpected(OcrErrorKind::kRecognitionFailed), R"({"Err":"recognitionFailed"})"},
      {OcrCapabilities{{{"en", "English"}, {"zh-Hant", "中文（繁體）"}}, 3000},
       R"({"Ok":{"Capabilities":{"languages":[{"tag":"en","name":"English"},{"tag":"zh-Hant","name":"中文（繁體）"}],"maxDimension":3000}}})"},
      {OcrCapabilities{{}, 2600},
       R"({"Ok":{"Capabilities":{"languages":[],"maxDimension":2600}}})"},
      {PageOutput{}, R"({"Ok":{"Page":[]}})"},
      {PageOutput{with_words, plain},
       R"({"Ok":{"Page":[{"text":"Hello world","x":1.5,"y":12.0,"width":0.25,"height":100.0,"words":[{"text":"Hello","x":1.5,"y":12.0,"width":0.1,"height":3.0},{"text":"world","x":7.0,"y":12.0,"width":2.0,"height":3.0}]},{"text":"字","x":0.0,"y":0.0,"width":3000.0,"height":1e+20}]}})"},
      {SubtitleTrackOutput{
           std::vector<SubtitleCue>{{1.5, 2.0, "text", "hi\n", "", 0, 0, 0, 0},
                                    {3.0, 4.25, "bitmap", "", "iVBO", 0.1, 0.75, 0.5, 0.125}}},
       R"({"Ok":{"SubtitleTrack":{"Ok":[{"start":1.5,"end":2.0,"kind":"text","text":"hi\n"},{"start":3.0,"end":4.25,"kind":"bitmap","png":"iVBO","x":0.1,"y":0.75,"width":0.5,"height":0.125}]}}})"},
      {SubtitleTrackOutput{std::unexpected(std::string("字幕格式不正確或讀取失敗。"))},
       R"({"Ok":{"SubtitleTrack":{"Err":"字幕格式不正確或讀取失敗。"}}})"},
  };
  for (const auto& c : cases) {
    // Unlike a request, a reply is written straight to a string, with no error to check.
    EXPECT_EQ(ocr_reply_json(c.reply), c.text);
    auto back = read_ocr_reply(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message;
    EXPECT_EQ(*back, c.reply) << c.text;
  }
}

TEST(OcrProtocol, ABoxThatIsNotFiniteIsWrittenAsNull) {
  const float inf = std::numeric_limits<float>::infinity();
  // JSON has no form for NaN or infinity, so each such number becomes null, in a line's box and in
  // a word's alike.
  const OcrReply reply =
      PageOutput{{"a", std::nanf(""), inf, -inf, 1.0f, {{"a", inf, 0.0f, 1.0f, 1.0f}}}};
  const std::string text = ocr_reply_json(reply);
  EXPECT_EQ(
      text,
      R"({"Ok":{"Page":[{"text":"a","x":null,"y":null,"width":null,"height":1.0,"words":[{"text":"a","x":null,"y":0.0,"width":1.0,"height":1.0}]}]}})");
  auto back = read_ocr_reply(text);
  ASSERT_TRUE(back);
  // The first star unwraps the reader's result, the second the reply's own.
  const auto& line = std::get<PageOutput>(**back).front();
  // The null comes back as NaN, so the width's minus infinity is lost. NaN is not equal to itself,
  // which is why the fields are checked one by one instead of comparing the whole reply.
  EXPECT_TRUE(std::isnan(line.x) && std::isnan(line.width));
  EXPECT_EQ(line.height, 1.0f);
}

TEST(OcrProtocol, TheLauncherReadsALineWithoutWordsAsNoWords) {
  // The keys stand in reverse order and the numbers have no fraction; both must read like the
  // written form.
  auto back = read_ocr_reply(R"({"Ok":{"Page":[{"height":2,"width":1,"y":0,"x":0,"text":"a"}]}})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, OcrReply(PageOutput{{"a", 0, 0, 1, 2, {}}}));
}

TEST(OcrProtocol, TheLauncherRefusesWhatIsNoReply) {
  // Cut or trailing text, unknown kinds and error names, two kinds at once, wrong types, a
  // negative size and records that lack a needed field. A line may lack its words, as above, but
  // not its height.
  const std::string_view cases[] = {
      "",
      R"({"Ok":{"Page":[]}}x)",
      R"({"Ok":{"Page":[]}}{"Ok":{"Page":[]}})",
      R"({"Ok":{"Page":[{"text":"a","x":0,"y":0)",
      R"({"Err":"broken"})",
      R"({"Err":3})",
      R"("unavailable")",
      R"({"Ok":{"Pages":[]}})",
      R"({"Ok":{"Page":[],"Capabilities":{}}})",
      R"({"Ok":{"Page":[{"text":"a","x":0,"y":0,"width":1}]}})",
      R"({"Ok":{"Capabilities":{"languages":[],"maxDimension":-1}}})",
      R"({"Ok":{"Capabilities":{"languages":[{"tag":"en"}],"maxDimension":1}}})",
      R"({"Ok":{"SubtitleTrack":{"Ok":[{"start":1,"end":2,"kind":"text"}]}}})",
      R"({"Ok":{"SubtitleTrack":{"Ok":[{"start":1,"kind":"text","text":""}]}}})",
      R"({"Ok":{"SubtitleTrack":{"Ok":[{"start":1,"end":2,"kind":"ruby","text":""}]}}})",
      R"({"Ok":{"SubtitleTrack":{"Maybe":[]}}})",
      R"({"Ok":{"SubtitleTrack":{"Err":null}}})",
      R"({"Ok":null})",
  };
  // Only the refusal is checked here, not the wording of its message.
  for (auto text : cases) EXPECT_FALSE(read_ocr_reply(text)) << text;
}

}  // namespace
}  // namespace tw::ocr
