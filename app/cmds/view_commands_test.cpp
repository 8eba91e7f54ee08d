// The viewers' read commands through the command entry (window access, panel gate, argument
// reader), as the pages call them.
#include "app/cmds/view_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/cmds/read_text.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_stream.h"
#include "core/textlist/source.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

// Drives the viewers' read commands as JSON requests against small files written to a temporary
// folder, and checks the answers or the error texts. Requests normally go through `entry_`, with
// its window access, gate and argument reader; `direct` runs a row by hand so that a refusal
// behind the gate can be seen. The fixture keeps its own pointer to the state the entry manages,
// so a test can look into the listing table after a call. Limits, offsets and exact JSON texts are
// checked as the commands return them, so a changed cap or key order shows up here.
class ViewCommands : public ::testing::Test {
 protected:
  // The state must be managed before a document command runs: `document_begin` fetches `AppState`
  // from the context to register the call. Handing over the shared pointer, rather than a second
  // state, is what lets the tests see those registrations through `state_`.
  ViewCommands() : entry_(*CommandTable::build(rows()), host_, {}) {
    entry_.states().manage(state_);
  }
  // The viewers' read commands, and the head of a file the viewer and the quick view read first.
  static std::vector<CommandRow> rows() {
    auto out = view_command_rows();
    for (auto& row : read_text_command_rows()) out.push_back(std::move(row));
    return out;
  }
  // The answer's JSON, or its error text as a JSON string (status 400).
  json call(const std::string& command, const json& args) {
    // Success and failure are told apart by JSON type: a refusal comes back as a string, so tests
    // assert `is_object` or `is_string` before reading fields.
    auto r = testing::call_entry(entry_, command, to_json_text(args));
    if (r.status != 200) return json(r.body);
    return json::parse(r.body);
  }
  // The answer's body as the page gets it (keys in their order).
  std::string raw(const std::string& command, const json& args) {
    // The status is not looked at, so an unexpected refusal surfaces as its error text in the
    // failed comparison.
    return testing::call_entry(entry_, command, to_json_text(args)).body;
  }
  // The handler alone, without the panel gate in front of it.
  std::string direct(const std::string& command, const json& args) {
    // Rebuilds by hand the part of a dispatch the handlers depend on: a window, the arguments as
    // body, and a context carrying the same managed states as the entry.
    EntryOptions options;
    AppContext context{host_, entry_.states(), options};
    for (auto& row : rows()) {
      if (row.name != command) continue;
      Call c;
      c.window = "main";
      c.command = command;
      c.body = args;
      c.context = &context;
      // The begin step must come first: the document handlers take their registration out of
      // `call.begun` and use its cancel token, which is null without it. A remote path is already
      // refused in begin, so its message is returned here and the handler does not run.
      if (row.begin)
        if (auto begun = row.begin(c); !begun) return begun.error().message;
      return shell::to_wire(row.handler(c)).body;
    }
    // Matches none of the expected texts, so a mistyped command name fails its test.
    return "no such row";
  }
  // Takes a view with its length, so content with zero bytes is passed on whole.
  std::string file(std::string_view name, std::string_view bytes) {
    const std::string path = dir_ / name;
    tw::testing::write_text(path, bytes);
    return path;
  }

  // Declaration order matters: members are built top to bottom, and `entry_` is constructed from
  // `host_` and then given `state_`, so it has to stay last. It is also destroyed first.
  TempDir dir_;
  testing::RecordingHost host_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  GatedEntry entry_;
};

const std::string kRemoteText(kRemoteRefusalText);

TEST_F(ViewCommands, ReadHexRowsAndLimits) {
  // 20 bytes: a full row of 16 and a second row of 4.
  const std::string small = file("small", "0123456789abcdefXYZ\n");
  auto r = call("read_hex", {{"path", small}, {"offset", 0}, {"len", 1000}});
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["size"], 20);
  ASSERT_EQ(r["rows"].size(), 2u);
  // A full hex column is 16 * 3 - 1 = 47 characters; the four bytes fill 11, and the rest is
  // padded so the text column stays aligned. The newline shows as a dot.
  EXPECT_EQ(r["rows"][1], "00000010  58 59 5a 0a" + std::string(47 - 11, ' ') + "  XYZ.");
  EXPECT_EQ(raw("read_hex", {{"path", small}, {"offset", 0}, {"len", 1}}).find("{\"offset\""), 0u)
      << "keys in order";

  // Larger than the 262144-byte cap, so the request for 1000000 bytes is cut to 262144 / 16 =
  // 16384 rows.
  const std::string big = file("big", std::string(300000, 'x'));
  r = call("read_hex", {{"path", big}, {"offset", 0}, {"len", 1000000}});
  EXPECT_EQ(r["rows"].size(), 16384u);
  // An offset past the end is no error: the rows are empty and the size is still reported, so a
  // page can find its way back.
  r = call("read_hex", {{"path", big}, {"offset", 400000}, {"len", 16}});
  EXPECT_TRUE(r["rows"].empty());
  EXPECT_EQ(r["size"], 300000);
}

TEST_F(ViewCommands, Refusals) {
  const std::string f = file("f", "text\n");
  // The three `document_slice` cases fail at different points: three texts do not form a range,
  // two bare dates do but are not accepted as times, and the unknown encoding is met without a
  // range, on the path that reads the file's tail.
  const struct {
    const char* command;
    json args;
    std::string error;  // the start of the error text
  } cases[] = {
      {"read_hex", {{"path", "sftp://h/x"}, {"offset", 0}, {"len", 1}}, kRemoteText},
      {"view_text", {{"path", " FTP://h/x"}, {"offset", 0}, {"maxBytes", 1}}, kRemoteText},
      {"document_search",
       {{"path", "davs://h/x"}, {"encoding", "UTF-8"}, {"keyword", "x"}, {"searchId", "s"},
        {"request", 1}},
       kRemoteText},
      {"view_rows",
       {{"path", f}, {"offset", 0}, {"rows", 1}, {"width", 32}, {"hex", false}},
       std::string(kUnsupportedRowWidthText)},
      {"view_rows",
       {{"path", f}, {"offset", 0}, {"rows", 1}, {"width", 16}, {"hex", false},
        {"encoding", "klingon"}},
       "不支援的編碼:klingon"},
      {"document_slice",
       {{"path", f}, {"encoding", "UTF-8"}, {"range", {"a", "b", "c"}}, {"maxBytes", 1},
        {"searchId", "s"}, {"request", 1}},
       "invalid args `range`"},
      {"document_slice",
       {{"path", f}, {"encoding", "UTF-8"}, {"range", {"2024-01-01", "2024-01-02"}},
        {"maxBytes", 1}, {"searchId", "s"}, {"request", 1}},
       "請指定有效的起訖時間"},
      {"document_slice",
       {{"path", f}, {"encoding", "klingon"}, {"maxBytes", 1}, {"searchId", "s"},
        {"request", 1}},
       "unknown text encoding"},
  };
  for (const auto& c : cases) {
    // The panel gate turns remote paths away first; the command's own refusal stands behind it.
    const bool remote = c.error == kRemoteText;
    auto r = remote ? json(direct(c.command, c.args)) : call(c.command, c.args);
    ASSERT_TRUE(r.is_string()) << c.command << " " << r;
    EXPECT_TRUE(r.get<std::string>().starts_with(c.error)) << c.command << ": " << r;
  }
}

// The lister's text window: a UTF-16 file reads as text; the last window of a 2 GiB file comes
// at once (the file is sparse: only its ends hold text).
TEST_F(ViewCommands, TextWindows) {
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte and a zero byte, the little-endian order announced by
  // the mark FF FE.
  for (char c : std::string("hello\nworld\n")) utf16 += std::string{c, '\0'};
  auto r = call("view_text", {{"path", file("wide", utf16)}, {"offset", 0}, {"maxBytes", 1 << 20}});
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["text"], "hello\nworld\n");
  EXPECT_EQ(r["encoding"], "UTF-16 LE");
  // The text starts after the two bytes of the mark; offsets count file bytes, not characters.
  EXPECT_EQ(r["start"], 2);
  EXPECT_EQ(r["bom"], true);
  EXPECT_EQ(r["binary"], false);

  const std::string huge = dir_ / "huge.log";
  const std::uint64_t size = 2ull << 30;
  std::string head, tail;
  for (int i = 0; i < 2000; ++i) head += "head line " + std::to_string(i) + "\n";
  for (int i = 0; i < 50000; ++i) tail += "tail line " + std::to_string(i) + "\n";
  tw::testing::write_text(huge, head);
  // Extends the file with a hole that stops short by the tail's length, so appending the tail
  // brings it to exactly 2 GiB.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(size - tail.size())), 0);
  {
    // Append mode keeps the head and the hole and writes at the new end; opening with "wb" would
    // empty the file.
    FILE* f = std::fopen(huge.c_str(), "ab");
    ASSERT_TRUE(f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
  }
  // With `before`, the window ends at `offset` instead of starting there. The last lines are 16
  // bytes each, so 3000 of them take 48000 bytes and 262144 bytes hold 16384; either limit keeps
  // the window inside the 50000 tail lines, clear of the hole.
  r = call("view_text", {{"path", huge},
                         {"offset", size},
                         {"maxBytes", 262144},
                         {"maxLines", 3000},
                         {"before", true},
                         {"exact", true}});
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["size"], size);
  EXPECT_EQ(r["end"], size);
  EXPECT_EQ(r["lineStart"], true);
  const std::string text = r["text"];
  EXPECT_TRUE(text.ends_with("tail line 49999\n"));
  EXPECT_LE(text.size(), 262144u);

  // The rows of binary mode, at most 1000 a call.
  r = call("view_rows", {{"path", huge}, {"offset", 85}, {"rows", 5000}, {"width", 80}, {"hex", false}});
  ASSERT_TRUE(r.is_object()) << r;
  // The start is lowered to a multiple of the width: 85 becomes 80.
  EXPECT_EQ(r["offset"], 80);
  // A thousand rows of 80 bytes run well past the head, which is under 30000 bytes, so zero bytes
  // from the hole fill rows like any others.
  EXPECT_EQ(r["rows"].size(), 1000u);
}

// A find step backward from the end reaches a match far behind the window shown.
TEST_F(ViewCommands, FindSteps) {
  // The lone match sits at column 4 of the first line, with more than 3 MiB of padding after it.
  // That is below the default budget of 16777216 bytes, so a single step can get back to it.
  std::string text = "the Needle is here\n";
  while (text.size() < 3u << 20) text += "padding line\n";
  const std::string f = file("find", text);
  auto r = call("view_find", {{"path", f},
                              {"needle", "needle"},
                              {"matchCase", false},
                              {"wholeWord", true},
                              {"origin", text.size()},
                              {"limit", 0},
                              {"backward", true}});
  ASSERT_TRUE(r.is_object()) << r;
  ASSERT_FALSE(r["hit"].is_null()) << r;
  // The hit is given as the byte offset of its line plus a column and a length. "Needle" matches
  // the lower-case needle because `matchCase` is off, and the spaces around it satisfy
  // `wholeWord`.
  EXPECT_EQ(r["hit"]["lineStart"], 0);
  EXPECT_EQ(r["hit"]["col"], 4);
  EXPECT_EQ(r["hit"]["len"], 6);
  EXPECT_EQ(r["encoding"], "UTF-8");
}

// The hex view's byte search: the offset of the match or null, the bytes checked, and the
// places it does not search.
TEST_F(ViewCommands, ByteSearch) {
  // The length is given because the literal holds zero bytes; without it the string would end
  // after three. "MZ" lies at 0 and 8, "PE" at 4.
  const std::string f = file("bytes", std::string("MZ\x90\x00PE\x00\x00MZ", 10));
  // Searching forward from 1 skips the match at 0 and finds 8; backward from 8 passes over the
  // match starting there and finds 0. From 9 a single byte is left, too short for the pattern, and
  // an empty pattern matches nowhere.
  const struct {
    json args;
    std::string answer;
  } cases[] = {
      {{{"path", f}, {"pattern", {0x4d, 0x5a}}, {"from", 1}, {"backward", false}}, "8"},
      {{{"path", f}, {"pattern", {0x4d, 0x5a}}, {"from", 8}, {"backward", true}}, "0"},
      {{{"path", f}, {"pattern", {0x50, 0x45, 0x00}}, {"from", 0}, {"backward", false}}, "4"},
      {{{"path", f}, {"pattern", {0x4d, 0x5a}}, {"from", 9}, {"backward", false}}, "null"},
      {{{"path", f}, {"pattern", json::array()}, {"from", 0}, {"backward", false}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw("bin_find", c.args), c.answer) << c.args;

  // 256 and -1 fall just outside a byte on either side. The stream name needs no open stream
  // behind it, since the prefix alone is refused.
  const struct {
    json args;
    std::string error;  // the start of the error text
  } refusals[] = {
      {{{"path", f}, {"pattern", {256}}, {"from", 0}, {"backward", false}},
       "invalid args `pattern`"},
      {{{"path", f}, {"pattern", {-1}}, {"from", 0}, {"backward", false}},
       "invalid args `pattern`"},
      {{{"path", "sftp://h/x"}, {"pattern", {1}}, {"from", 0}, {"backward", false}}, kRemoteText},
      {{{"path", "twstream-3"}, {"pattern", {1}}, {"from", 0}, {"backward", false}},
       std::string(kStreamedHexFindText)},
  };
  for (const auto& c : refusals) {
    // Skips the gate so that the sftp path reaches the refusal inside `bin_find`. The pattern
    // errors appear here too, because the row's handler reads the arguments itself.
    auto r = json(direct("bin_find", c.args));
    ASSERT_TRUE(r.is_string()) << r;
    EXPECT_TRUE(r.get<std::string>().starts_with(c.error)) << r;
  }
}

// An open remote view reads as the file it stands for: the head of its text, and its hex rows;
// once closed it says so. Its byte search stays refused: streaming leaves it out.
TEST_F(ViewCommands, AnOpenRemoteViewReadsAsItsFile) {
  const std::string local = file("served.txt", "the text kept on the server\nsecond line\n");
  // A local backend plays the server, so the same bytes can be read both as a file and through the
  // stream.
  auto stream = fs::RemoteStream::open(fs::make_local_backend(), local, {});
  ASSERT_TRUE(stream) << stream.error().message;
  // The token takes the place of a path in the commands below.
  const std::string token = fs::stream_registry_add(*stream, "notes.txt");
  // No limit, a limit shorter than the text, and an explicit null; the paths are placeholders
  // filled in by the loop.
  const json reads[] = {
      {{"path", ""}},
      {{"path", ""}, {"maxBytes", 8}},
      {{"path", ""}, {"maxBytes", nullptr}},
  };
  // Copied by value, since the path is replaced twice, first with the file and then with the
  // token.
  for (json args : reads) {
    SCOPED_TRACE(args.dump());
    args["path"] = local;
    const std::string of_file = raw("read_text", args);
    args["path"] = token;
    EXPECT_EQ(raw("read_text", args), of_file);
  }
  // The file has 40 bytes, so 40 from offset 3 asks for more than the 37 left and covers the
  // clipped end as well.
  EXPECT_EQ(raw("read_hex", {{"path", token}, {"offset", 3}, {"len", 40}}),
            raw("read_hex", {{"path", local}, {"offset", 3}, {"len", 40}}));
  // 0x74 is the file's first byte, so a search would have found it; the answer is a refusal, not a
  // miss.
  EXPECT_EQ(
      call("bin_find", {{"path", token}, {"pattern", {0x74}}, {"from", 0}, {"backward", false}}),
      json(std::string(kStreamedHexFindText)));
  fs::stream_registry_remove(token);
  EXPECT_EQ(call("read_text", {{"path", token}}),
            json(std::string(textlist::kRemoteViewClosedText)));
}

// The viewers' answers exactly as the pages get them: keys in order, a missing hit as null.
TEST_F(ViewCommands, TheAnswersTexts) {
  const std::string f = file("small.txt", "ab\ncd\n");
  // Both finds cover the whole 6-byte file, yet `done` is false with a hit and true without one.
  // "cd" starts its line at byte 3, the same offset `bin_find` gives for bytes 99 and 100. In the
  // hex row, six bytes take 17 characters and 30 spaces fill the column to 47.
  const struct {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"read_hex",
       {{"path", f}, {"offset", 0}, {"len", 16}},
       R"({"offset":0,"size":6,"rows":["00000000  61 62 0a 63 64 0a)" + std::string(30, ' ') +
           R"(  ab.cd."]})"},
      {"view_text",
       {{"path", f}, {"offset", 0}, {"maxBytes", 100}},
       R"({"text":"ab\ncd\n","start":0,"end":6,"size":6,"encoding":"UTF-8","bom":false,)"
       R"("binary":false,"lineStart":true})"},
      {"view_rows",
       {{"path", f}, {"offset", 0}, {"rows", 2}, {"width", 16}, {"hex", false}},
       R"({"offset":0,"size":6,"rows":["ab.cd."],"encoding":"UTF-8"})"},
      {"view_find",
       {{"path", f},
        {"needle", "cd"},
        {"matchCase", true},
        {"wholeWord", false},
        {"origin", 0},
        {"limit", 6},
        {"backward", false}},
       R"({"hit":{"lineStart":3,"col":0,"len":2},"next":6,"done":false,"encoding":"UTF-8"})"},
      {"view_find",
       {{"path", f},
        {"needle", "zz"},
        {"matchCase", true},
        {"wholeWord", false},
        {"origin", 0},
        {"limit", 6},
        {"backward", false}},
       R"({"hit":null,"next":6,"done":true,"encoding":"UTF-8"})"},
      {"read_text",
       {{"path", f}},
       R"({"text":"ab\ncd\n","encoding":"UTF-8","size":6,"truncated":false,"binary":false})"},
      {"document_slice",
       {{"path", f}, {"encoding", "UTF-8"}, {"maxBytes", 100}, {"searchId", "s"}, {"request", 1}},
       R"({"text":"ab\ncd\n","clipped":false})"},
      {"document_search",
       {{"path", f}, {"encoding", "UTF-8"}, {"keyword", "zz"}, {"searchId", "s"}, {"request", 2}},
       R"({"excerpts":[],"reachedLimit":false})"},
      {"bin_find", {{"path", f}, {"pattern", {99, 100}}, {"from", 0}, {"backward", false}}, "3"},
      {"bin_find", {{"path", f}, {"pattern", {122}}, {"from", 0}, {"backward", false}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw(c.command, c.args), c.answer) << c.command;
}

TEST_F(ViewCommands, DocumentCommands) {
  const std::string log = file("app.log",
                               "2024-05-01 10:00:00 start\n2024-05-01 10:01:00 error one\n"
                               "  detail\n2024-05-01 10:02:00 done\n");
  // The bounds may separate date and time with a space or a "T". The undated "  detail" line stays
  // with the entry above it, and the 10:02:00 line falls outside. The byte limit asked for is
  // lowered to 980000.
  auto r = raw("document_slice", {{"path", log},
                                  {"encoding", "UTF-8"},
                                  {"range", {"2024-05-01 10:01:00", "2024-05-01T10:01:59"}},
                                  {"maxBytes", 5000000},
                                  {"searchId", "v1"},
                                  {"request", 1}});
  EXPECT_EQ(r,
            R"({"text":"2024-05-01 10:01:00 error one\n  detail\n","clipped":false})");
  // The key is the command's prefix plus the search id. The registration's destructor removes it
  // when the handler returns, so a leftover entry would mean something still holds the
  // registration.
  EXPECT_FALSE(state_->listings.contains("document-slice:v1")) << "the entry goes with the call";

  // A null range reads the end of the log instead. A limit of 0 is raised to 1, which leaves the
  // last byte, the newline, and marks the text as clipped.
  r = raw("document_slice", {{"path", log},
                             {"encoding", "UTF-8"},
                             {"range", nullptr},
                             {"maxBytes", 0},
                             {"searchId", "v1"},
                             {"request", 2}});
  EXPECT_EQ(r, R"({"text":"\n","clipped":true})");

  r = raw("document_search", {{"path", log},
                              {"encoding", "UTF-8"},
                              {"keyword", "ERROR"},
                              {"searchId", "v1"},
                              {"request", 3}});
  EXPECT_EQ(r,
            R"({"excerpts":[{"firstLine":1,"lastLine":4,"matchLine":2,"text":"1: 2024-05-01 )"
            R"(10:00:00 start\n2: 2024-05-01 10:01:00 error one\n3:   detail\n4: 2024-05-01 )"
            R"(10:02:00 done\n"}],"reachedLimit":false})");
  EXPECT_FALSE(state_->listings.contains("document-search:v1"));
}

}  // namespace
}  // namespace tw::app
