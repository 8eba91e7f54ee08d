#include "core/textlist/text_save.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "core/textlist/encoding.h"

namespace tw::textlist {
namespace {

TEST(TextSave, LineEndsAreMadeOneStyle) {
  struct Case {
    std::string eol, want;
  } cases[] = {
      {"crlf", "a\r\nb\r\nc\r\n"},
      {"cr", "a\rb\rc\r"},
      {"lf", "a\nb\nc\n"},
      {"anything", "a\nb\nc\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_line_ends("a\r\nb\rc\n", c.eol), c.want) << c.eol;
  // Line ends at either edge, back to back, and none at all.
  struct Edge {
    std::string text, crlf, lf;
  } edges[] = {
      {"", "", ""},
      {"no end", "no end", "no end"},
      {"\r", "\r\n", "\n"},
      {"\n\r", "\r\n\r\n", "\n\n"},
      {"a\r\r\nb", "a\r\n\r\nb", "a\n\nb"},
      {"\r\n\r\n", "\r\n\r\n", "\n\n"},
      {"x\n\ny\r", "x\r\n\r\ny\r\n", "x\n\ny\n"},
  };
  for (const auto& e : edges) {
    EXPECT_EQ(with_line_ends(e.text, "crlf"), e.crlf) << ::testing::PrintToString(e.text);
    EXPECT_EQ(with_line_ends(e.text, "lf"), e.lf) << ::testing::PrintToString(e.text);
  }
}

TEST(TextSave, EncodesByLabelAndNeverReplaces) {
  struct Case {
    std::string text, encoding;
    std::optional<std::string> bytes;  // none: refused
  } cases[] = {
      {"a€", "UTF-8", "a\xE2\x82\xAC"},
      {"a", "UTF-8 BOM",
       "\xEF\xBB\xBF"
       "a"},
      {"a😀", "UTF-16 LE",
       std::string("\xFF\xFE"
                   "a\0\x3D\xD8\x00\xDE",
                   8)},
      {"a", "UTF-16 BE", std::string("\xFE\xFF\0a", 4)},
      // A label of the standard writes its output encoding: UTF-16 labels write UTF-8.
      {"a", "utf-16le", "a"},
      {"€", "windows-1252", "\x80"},
      {"€", " ISO-8859-1 ", "\x80"},
      {"你", "windows-1252", std::nullopt},
      {"中文", "Big5", "\xA4\xA4\xA4\xE5"},
      {"中文€", "GBK", "\xD6\xD0\xCE\xC4\x80"},
      // GBK has no four-byte forms; gb18030 writes them.
      {"😀", "GBK", std::nullopt},
      {"😀", "gb18030", "\x94\x39\xFC\x36"},
      {"日本", "Shift_JIS", "\x93\xFA\x96\x7B"},
      {"\xEF\x9E\x80", "x-user-defined", "\x80"},
  };
  for (const auto& c : cases) {
    auto got = encode_text(c.text, c.encoding);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.encoding << ": " << got.error().message;
      EXPECT_EQ(*got, *c.bytes) << c.encoding;
    } else {
      ASSERT_FALSE(got) << c.encoding;
      EXPECT_EQ(got.error().message, unmappable_text(c.encoding));
    }
  }
  // UTF-7 is not a label of the standard, whatever a converter library takes.
  for (const char* label : {"utf-7", "UTF-32", "nonsense", ""}) {
    auto got = encode_text("a", label);
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().message, unsupported_encoding_text(label));
  }
}

// Invisible characters are characters like any other: a legacy encoding that has no byte for
// one refuses the save and names it; one that has a byte writes it, so the text reads back whole.
TEST(TextSave, InvisibleCharactersAreNeverDroppedInLegacyEncodings) {
  const char* const encodings[] = {"windows-1252", "ISO-8859-2", "Big5",
                                   "Shift_JIS",    "GBK",        "KOI8-R"};
  const char32_t characters[] = {0x200B, 0x200D, 0xFE0F, 0x2060, 0xFEFF, 0x034F, 0x00AD};
  for (const char* encoding : encodings) {
    const auto e = *encoding_for_label(encoding);
    for (const char32_t c : characters) {
      std::string text = "a";
      utf8_append(text, c);
      text += "b";
      const std::string where = fmt::format("{} U+{:04X}", encoding, static_cast<unsigned>(c));
      auto got = encode_text(text, encoding);
      if (got) {
        EXPECT_EQ(decode_without_bom(e, *got), text) << where;
      } else {
        EXPECT_EQ(
            got.error().message,
            fmt::format("內容含有無法用 {} 表示的字元,請改用 UTF-8 儲存(看不見的字元 U+{:04X})",
                        encoding, static_cast<unsigned>(c)))
            << where;
      }
    }
  }
  // The ones these encodings lack are refused, also behind a run the tables encode; the soft
  // hyphen of windows-1252 is its byte AD.
  for (const char* encoding : {"windows-1252", "Big5", "GBK", "Shift_JIS"}) {
    EXPECT_FALSE(encode_text("中\u200B", encoding)) << encoding;
    EXPECT_FALSE(encode_text("\xE2\x80\x8Bz", encoding)) << encoding;
  }
  EXPECT_EQ(*encode_text("a\xC2\xAD", "windows-1252"), "a\xAD");
  // A visible character keeps the plain text.
  EXPECT_EQ(encode_text("你", "windows-1252").error().message, unmappable_text("windows-1252"));
}

TEST(TextSave, ProbeTellsWhatASaveWouldChange) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> loss;
  } cases[] = {
      {"", std::nullopt},
      {"a\r\nb\r\n", std::nullopt},
      {"a\rb\r", std::nullopt},
      {"a\r\nb\n", "eol"},
      {"a\nb\rc", "eol"},
      {std::string("a\0b", 3), "binary"},
      {std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       std::nullopt},
      // Not UTF-8 at the end of a text that is: the decoder keeps UTF-8 and shows U+FFFD.
      {"plain text\xFF", "bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_doc_probe(c.bytes), c.loss) << c.bytes;

  // A legacy file reads back byte for byte, unless a byte of it decodes to U+FFFD.
  std::string han;
  for (int i = 0; i < 20; ++i) han += "繁體中文的文字檔，用來測試編碼的判斷。\n";
  auto big5 = encode_text(han, "Big5");
  ASSERT_TRUE(big5);
  EXPECT_EQ(text_doc_probe(*big5), std::nullopt);
  EXPECT_EQ(text_doc_probe(*big5 + "\xA4"), "bytes");
  // A pair the decoder reads as a character that the encoder writes as other bytes (a duplicate
  // in the code table) is a loss too, amid text that otherwise comes back.
  std::optional<std::string> one_way;
  for (int lead = 0x81; lead < 0xFF && !one_way; ++lead) {
    for (int trail = 0x40; trail < 0xFF && !one_way; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string text = decode_by_converter(Encoding::Big5, pair);
      const auto back = encode_by_converter(Encoding::Big5, text);
      if (text != "\xEF\xBF\xBD" && back && *back != pair) one_way = pair;
    }
  }
  ASSERT_TRUE(one_way);
  EXPECT_EQ(text_doc_probe(*big5 + *one_way + *big5), "bytes")
      << ::testing::PrintToString(*one_way);
}

// What GBK writes for the euro sign (one byte 80) reads back as the euro sign, also beside a
// two-byte character whose trail byte is 80.
TEST(TextSave, GbkEuroReadsBack) {
  for (std::string text : {"中€文", "€", "a€b€"}) {
    auto written = encode_text(text, "GBK");
    ASSERT_TRUE(written) << text;
    EXPECT_EQ(decode_without_bom(Encoding::Gbk, *written), text);
  }
  EXPECT_EQ(decode_without_bom(Encoding::Gbk, "\x81\x80\x80"),
            decode_without_bom(Encoding::Gb18030, "\x81\x80") + "€");
}

}  // namespace
}  // namespace tw::textlist
