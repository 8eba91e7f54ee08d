// `epub_open` and `epub_chapter` through their rows: the answer's exact shape, the path as the
// page may send it, and the argument and remote refusals.
#include "app/cmds/epub_commands.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "core/epub/book_testing.h"
#include "core/items/items.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

// Builds a two-chapter book, then compares whole answers as text, so key order and null values are
// part of what is checked.
TEST(EpubCommands, AnswersAndRefusals) {
  TempDir dir;
  epub::testing::BookParts parts;
  // The first creator is empty on purpose: the expected author is Ann, so blank entries are passed
  // over. The escaped ampersand in the title must come back as a plain one.
  parts.metadata = "<dc:title>T &amp; U</dc:title><dc:creator></dc:creator><dc:creator>Ann"
                   "</dc:creator><dc:language>zh-TW</dc:language>";
  parts.chapters = {{"a.xhtml", "<html><body><p>A <a href=\"b.xhtml#x\">b</a></p></body></html>"},
                    {"b.xhtml", "<html><body><p id=\"x\">B</p></body></html>"}};
  parts.manifest_extra =
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
  parts.spine_attrs = " page-progression-direction=\"rtl\"";
  // Two entries at the top level, both of depth 0. The first points at a file alone and gets a
  // null anchor; the second carries #x and gets chapter 1 with anchor x.
  parts.extra = {{"OEBPS/toc.ncx",
                  "<ncx><navMap><navPoint><navLabel><text>First</text></navLabel>"
                  "<content src=\"a.xhtml\"/></navPoint><navPoint><navLabel><text>Second</text>"
                  "</navLabel><content src=\"b.xhtml#x\"/></navPoint></navMap></ncx>"}};
  const std::string book = epub::testing::write_book(dir, "my book.epub", parts);

  tw::app::testing::RecordingHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  const auto rows = epub_command_rows();
  // Finds the row by name and runs its handler directly, then turns the result into wire form, so
  // successes and refusals are both compared as body text.
  auto run = [&](std::string_view command, const json& body) {
    for (const auto& row : rows) {
      if (row.name != command) continue;
      Call call;
      call.window = "viewer";
      call.command = std::string(command);
      call.body = body;
      call.context = &context;
      return shell::to_wire(row.handler(call)).body;
    }
    return std::string("no row");
  };
  // Spaces around the path are dropped; repeated slashes are normalised away.
  const std::string sent = "  " + dir.path() + "//my book.epub ";
  EXPECT_EQ(run("epub_open", json{{"path", sent}}),
            R"({"title":"T & U","author":"Ann","language":"zh-TW","chapters":2,"toc":[)"
            R"({"label":"First","chapter":0,"anchor":null,"depth":0},)"
            R"({"label":"Second","chapter":1,"anchor":"x","depth":0}],"rtl":true})");
  // The link to b.xhtml#x has become chapter and anchor attributes: b.xhtml is second in the
  // spine, and chapters count from 0, hence 1.
  EXPECT_EQ(run("epub_chapter", json{{"path", book}, {"index", 0}}),
            R"({"html":"<p>A <a data-chapter=\"1\" data-anchor=\"x\">b</a></p>","truncated":false})");

  const std::string remote(items::kRemoteUnsupportedText);
  // The remote cases cover an upper-case scheme and a leading blank, which must not hide a server
  // path. Index 2 is one past the end of a book whose chapters are 0 and 1.
  const struct {
    std::string_view command;
    json body;
    std::string want;
  } refusals[] = {
      {"epub_open", json{{"path", "sftp://host/b.epub"}}, remote},
      {"epub_chapter", json{{"path", " SFTP://host/b.epub"}, {"index", 0}}, remote},
      {"epub_chapter", json{{"path", book}, {"index", 2}}, std::string(kOpenFormatRefusedText)},
  };
  for (const auto& r : refusals) EXPECT_EQ(run(r.command, r.body), r.want) << r.body.dump();
  // A negative or fractional index is the argument reader's error, not a chapter read.
  for (const json& index : {json(-1), json(0.5), json("0")}) {
    // Only the argument's name is looked for, so the test holds whatever wording the reader gives
    // each kind of bad number.
    const std::string answer = run("epub_chapter", json{{"path", book}, {"index", index}});
    EXPECT_NE(answer.find("index"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace tw::app
