// The Office preview commands through the command entry, as the viewer page calls them.
#include "app/cmds/office_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/office/slide/slide_testing.h"
#include "core/package/zip_testing.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

// The smallest Word document holding `body`.
std::string docx(std::string_view body) {
  // The body is inserted as it is, so it must be well-formed XML. An empty one still gives a whole
  // package, which the tests save under wrong extensions.
  return package::testing::make_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
            std::string(body) + "</w:body></w:document>"}});
}

class OfficeCommands : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so host_ exists before the entry that is
  // given it.
  OfficeCommands() : entry_(*CommandTable::build(office_command_rows()), host_, {}) {
    entry_.states().manage(state_);
  }
  // The answer's body as the page gets it: the JSON, or the error text.
  std::string call(const std::string& command, const json& args, std::string window = "main") {
    // Only a success is JSON: a refusal is bare text, and json::parse throws on it.
    return testing::call_entry(entry_, command, to_json_text(args), window).body;
  }
  // The name matters as much as the bytes, because the readers also go by the extension.
  std::string file(std::string_view name, std::string_view bytes) {
    const std::string path = dir_ / name;
    tw::testing::write_text(path, bytes);
    return path;
  }

  TempDir dir_;
  testing::RecordingHost host_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  GatedEntry entry_;
};

TEST_F(OfficeCommands, OfficeReadAnswersThePlainContentOfALocalDocument) {
  const std::string path = file("r.docx", docx("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"));
  const std::string want =
      R"({"kind":"word","blocks":[{"kind":"paragraph","content":"Hi"}],"truncated":false})";
  // Spaces around the path are trimmed before the file is looked up.
  EXPECT_EQ(call("office_read", {{"path", "  " + path + " "}}), want);
  // A viewer window gets the same answer as the main one, unlike the native preview, which serves
  // the main window alone.
  EXPECT_EQ(call("office_read", {{"path", path}}, "viewer-1"), want);

  const std::string remote(kRemoteRefusalText);
  EXPECT_EQ(call("office_read", {{"path", " sftp://u@h/r.docx"}}), remote);
  // The scheme is recognised in capitals too.
  EXPECT_EQ(call("office_read", {{"path", "DAVS://h/r.docx"}}), remote);
  EXPECT_EQ(call("office_read", {{"path", file("r.odt", "x")}}), "OPEN_FORMAT_REFUSED");
  // A known extension over bytes that are not a zip package gets the same fixed text as an unknown
  // extension.
  EXPECT_EQ(call("office_read", {{"path", file("bad.xlsx", "PK not really")}}),
            "OPEN_FORMAT_REFUSED");
}

TEST_F(OfficeCommands, OfficeWordHtmlAnswersThePagesOfADocxOnly) {
  const std::string path = file("r.docx", docx("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"));
  const json pages = json::parse(call("office_word_html", {{"path", " " + path}}, "viewer-1"));
  EXPECT_EQ(pages["pages"], 1);
  // The package has just its three parts, and none of them records a page count.
  EXPECT_TRUE(pages["savedPages"].is_null());
  EXPECT_NE(pages["html"].get<std::string>().find(">Hi</span>"), std::string::npos);
  // The bytes are a Word package, so it is the .xlsx name that gets this refused.
  EXPECT_EQ(call("office_word_html", {{"path", file("r.xlsx", docx(""))}}), "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(call("office_word_html", {{"path", "ftp://h/r.docx"}}),
            std::string(kRemoteRefusalText));
}

TEST_F(OfficeCommands, OfficeSlideAnswersTheSlideInItsDeclaredShape) {
  office::slide::testing::Deck deck;
  deck.slides = {"<p:cSld><p:spTree/></p:cSld>", "<p:cSld><p:spTree/></p:cSld>"};
  // Marks the slides as hidden, which is why the expected answer below has true in that place.
  deck.slide_attrs = " show=\"0\"";
  const std::string path = file("d.pptx", office::slide::testing::make_deck(deck));
  const std::string answer = call("office_slide", {{"path", path}, {"index", 1}}, "viewer-1");
  // The drawing is written first, then the fields in declared order, as the record writer has
  // them.
  const json parsed = json::parse(answer);
  // The drawing is taken from the answer itself, so the comparison tests the order and the
  // escaping of the fields, not the picture. The other values are those of an empty, hidden slide
  // of 960 by 540.
  office::SlideSvg slide{parsed["svg"].get<std::string>(), 960, 540, "", true, std::nullopt, {},
                         {}};
  // The answer is spliced together by hand, so it is compared as text with what the record writer
  // makes of the same slide; comparing parsed JSON would miss a change of order.
  EXPECT_EQ(answer, to_json_text(json_value<ojson>(slide)));
  EXPECT_TRUE(slide.svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 960 "
                                    "540\""));
  // The deck has slides 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(call("office_slide", {{"path", path}, {"index", 2}}), "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(call("office_slide", {{"path", file("d.docx", docx(""))}, {"index", 0}}),
            "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(call("office_slide", {{"path", "sftp://u@h/d.pptx"}, {"index", 0}}),
            std::string(kRemoteRefusalText));
}

TEST_F(OfficeCommands, OfficeSlideMediaCopiesIntoThePrivateCacheAndPrunesStaleCopies) {
  const std::string cache = dir_ / "cache";
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, saved only
  // tells whether the variable was set.
  const std::string old_cache = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  office::slide::testing::Deck deck;
  deck.parts = {{"ppt/media/m.mp4", "movie"}};
  const std::string path = file("d.pptx", office::slide::testing::make_deck(deck));
  const std::string folder = cache + "/tarnwright/office-media";
  // The command would not have made the folder yet, and the stale file needs it.
  ASSERT_TRUE(platform::ensure_private_dir(folder));
  tw::testing::write_text(folder + "/stale.mp4", "s");
  // Pruning goes by the time of the last write, so the file is dated back 30 hours to count as
  // stale.
  std::filesystem::last_write_time(folder + "/stale.mp4",
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::hours(30));

  const json answer = json::parse(
      call("office_slide_media", {{"path", path}, {"part", "ppt/media/m.mp4"}}, "viewer-1"));
  ASSERT_TRUE(answer.is_string()) << answer;
  const std::string copy = answer.get<std::string>();
  // The copy's own name is left open; only its folder and its content are fixed.
  EXPECT_TRUE(copy.starts_with(folder + "/")) << copy;
  EXPECT_EQ(tw::testing::read_text(copy), "movie");
  // The same call that made the new copy removed the old one, since pruning comes first.
  EXPECT_FALSE(std::filesystem::exists(folder + "/stale.mp4"));
  // Resolved, this name would be ppt/m.mp4, outside the media folder and not a part of the deck.
  EXPECT_EQ(call("office_slide_media", {{"path", path}, {"part", "ppt/media/../m.mp4"}}),
            "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(call("office_slide_media", {{"path", "sftp://u@h/d.pptx"}, {"part", "ppt/media/m.mp4"}}),
            std::string(kRemoteRefusalText));
  // A variable that was not set before is removed again, not left behind empty.
  if (saved)
    ::setenv("XDG_CACHE_HOME", old_cache.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace tw::app
