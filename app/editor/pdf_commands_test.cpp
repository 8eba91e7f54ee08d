/*
 * Drives the PDF commands through the composed program entry, as JSON in and a status with a body
 * out, and then inspects what is left on disk. Each test gets a temporary folder that also serves
 * as the config and data home, so journal, operation log, settings and trash are its own. The
 * files written are examined with the PDF helpers for page text, properties and structure.
 * Refusals are checked both for their exact message and for leaving no output, scratch file or
 * undo record where that matters. Some inputs are made by running qpdf and ImageMagick's convert,
 * which must be installed.
 */
#include "app/editor/pdf_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/state/app_state.h"
#include "app/testing/editor_records.h"
#include "app/testing/entry_harness.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"
#include "core/pdf/document.h"
#include "core/pdf/images.h"
#include "core/pdf/pages.h"
#include "core/pdf/pdf_testing.h"
#include "core/pdf/protect.h"
#include "core/pdf/stamp.h"
#include "platform/trash.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;

// Gives every test a running entry and two source files: two.pdf with 2 pages and the title "Two",
// and three.pdf with the pages C1, C2 and C3, of which C2 is turned by 90 degrees.
class PdfTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    fsys::create_directories(dir_ / "config");
    entry_ = compose_entry(Program::twedit, host_);
    ASSERT_TRUE(compose_start(Program::twedit, StartScope::kPageHost, host_, entry_->states(), {}));
    // Every note is logged, not only those of replaced files.
    fsys::create_directories(data_dir());
    // Written after the start because `data_dir()` asks the running application state for the
    // folder.
    write_text(data_dir() + "/settings.json", R"({"operationLog":"detailed"})");
    write_text(file("two.pdf"), text_pdf(plain_pages(2), kA4Tree, "", "<< /Title (Two) >>"));
    write_text(file("three.pdf"), text_pdf({{"", "C1"}, {"/Rotate 90", "C2"}, {"", "C3"}}));
  }
  // The entry goes first, while the temporary folder and the environment variables it was started
  // with are still in place.
  void TearDown() override { entry_.reset(); }

  std::string file(std::string_view name) const { return dir_ / name; }
  std::string data_dir() const { return (*entry_->states().get<AppState>())->data_dir; }
  shell::WireResponse call(const std::string& command, const ojson& args) {
    return call_entry(*entry_, command, args.dump());
  }
  // `replace` is sent even when it is null, while `backup` is left out unless given, so the
  // defaults also cover a request without that field.
  ojson merge_args(const std::string& out, const ojson& replace = nullptr,
                   std::optional<bool> backup = std::nullopt) {
    ojson args{{"sources", ojson::array({ojson{{"path", file("two.pdf")}},
                                         ojson{{"path", file("three.pdf")}}})},
               {"out", out},
               {"replace", replace}};
    if (backup) args["backup"] = *backup;
    return args;
  }
  std::vector<journal::Record> journal() const { return testing::journal_records(data_dir()); }
  std::vector<std::string> log_lines() {
    return testing::operation_log_lines(entry_->states(), data_dir());
  }
  // Looks for the working files of an output, recognised by their name prefix beside the target;
  // one that remains means a call did not tidy up after itself.
  bool scratch_left() const {
    for (const auto& e : fsys::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(".twout-")) return true;
    return false;
  }
  // Backups are zip files placed next to the replaced file, so counting them in the test folder
  // counts the backups.
  std::vector<std::string> zips() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir_.path()))
      if (e.path().extension() == ".zip") out.push_back(e.path().string());
    return out;
  }

  // Declared before the two environment guards because their initialisers build paths from it;
  // members are initialised in order of declaration.
  tw::testing::TempDir dir_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  app::testing::RecordingHost host_;
  std::unique_ptr<GatedEntry> entry_;
};

// Holds the reply to its exact fields and their order, since a page on the other side relies on
// this shape.
TEST_F(PdfTools, InfoAnswersTheDeclaredShape) {
  auto r = call("pdf_info", ojson{{"path", file("three.pdf")}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto info = ojson::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pages", "bytes", "version", "sourceVersion", "meta",
                                            "sizes", "rotations", "extras"}));
  EXPECT_EQ(info["pages"], 3);
  EXPECT_EQ(info["bytes"], fsys::file_size(file("three.pdf")));
  EXPECT_EQ(info["meta"].dump(), R"({"title":"","author":"","subject":"","keywords":""})");
  // Page 2 is the one turned by 90 degrees and is expected wide, 842 by 595, next to its rotation
  // in the list below. The whole numbers carry ".0" because sizes are sent as floating-point
  // values.
  EXPECT_EQ(info["sizes"][1].dump(), R"({"w":842.0,"h":595.0})");
  EXPECT_EQ(info["rotations"].dump(), "[0,90,0]");
  EXPECT_EQ(info["extras"].dump(),
            R"({"bookmarks":false,"forms":false,"signed":false,"attachments":false})");
}

// Covers the two halves of password handling: what the replies say about a locked file, and what
// remains of the passwords in a request body after wiping.
TEST_F(PdfTools, PasswordsAreNeverQuotedAndWipedFromTheRequest) {
  // qpdf makes the locked copy with "s3cret" as the user password and "o" as the owner password,
  // so the lock does not depend on the program's own protect command.
  ASSERT_EQ(run("/usr/bin/qpdf",
                {"--encrypt", "s3cret", "o", "256", "--", file("two.pdf"), file("locked.pdf")})
                .code,
            0);
  struct Case {
    ojson args;
    int status;
    std::string body;
  } cases[] = {
      {{{"path", file("locked.pdf")}}, 400, "PASSWORD"},
      {{{"path", file("locked.pdf")}, {"password", "wrong-one"}}, 400, "BADPASSWORD"},
      {{{"path", file("locked.pdf")}, {"password", 7}}, 400, ""},
      {{{"path", "sftp://host/a.pdf"}}, 400, std::string(kRemoteLocationText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = call("pdf_info", c.args);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    // Checked for every case, as an error that quotes its input would leak the attempted password.
    EXPECT_EQ(r.body.find("wrong-one"), std::string::npos);
  }
  auto r = call("pdf_info", ojson{{"path", file("locked.pdf")}, {"password", "s3cret"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["meta"]["title"], "Two");

  // Holds a password in each of the three places that get wiped, plus a source without one, which
  // must be passed over without trouble.
  json body = {{"password", "a"},
               {"source", {{"path", "/x"}, {"password", "bb"}}},
               {"sources", {{{"password", "ccc"}}, {{"path", "/y"}}}}};
  wipe_pdf_passwords(body);
  EXPECT_EQ(body["password"], "");
  EXPECT_EQ(body["source"]["password"], "");
  EXPECT_EQ(body["sources"][0]["password"], "");
  // Fields beside the password have to survive the wiping.
  EXPECT_EQ(body["source"]["path"], "/x");
}

// Two pages and three pages make five, in the order of the sources. The result takes its title
// from the first source, and a new file leaves one undo record that names it.
TEST_F(PdfTools, MergeWritesANewFileWithItsUndoRecord) {
  const std::string out = file("joined.pdf");
  auto r = call("pdf_merge", merge_args(out));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            fmt::format(R"({{"path":"{}","bytes":{},"pages":5}})", out, fsys::file_size(out)));
  EXPECT_TRUE(qpdf_check(out));
  EXPECT_EQ(pdf_text(out), "Page 1|Page 2|C1|C2|C3");
  EXPECT_EQ(pdfinfo_field(out, "Title"), "Two");
  // Page 4 of the result is page 2 of three.pdf, so its turn of 90 degrees must have come along.
  EXPECT_EQ(pdfinfo_field(out, "Page    4 rot", {"-f", "1", "-l", "5"}), "90");
  const auto records = journal();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].label, "匯出檔案");
  const auto* copy = std::get_if<journal::act::Copy>(&records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created, std::vector<std::string>{out});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"pdf-merge ok"});
  EXPECT_FALSE(scratch_left());
}

// Each case is a request that must be refused with its exact message, without an output file, an
// undo record or a scratch file.
TEST_F(PdfTools, MergeRefusals) {
  ASSERT_EQ(run("/usr/bin/qpdf",
                {"--encrypt", "u", "o", "256", "--", file("two.pdf"), file("locked.pdf")})
                .code,
            0);
  // The version token is taken before three.pdf is rewritten below, so in the "changed since read"
  // case it describes content that is no longer there.
  auto token =
      json::parse(call("pdf_info", ojson{{"path", file("three.pdf")}}).body)["sourceVersion"]
          .get<std::string>();
  write_text(file("three.pdf"), text_pdf(plain_pages(1)));
  struct Case {
    std::string what;
    ojson sources;
    std::string body;
  } cases[] = {
      {"one source", ojson::array({ojson{{"path", file("two.pdf")}}}),
       std::string(kMergeNeedsTwoText)},
      {"no source", ojson::array(), std::string(kMergeNeedsTwoText)},
      {"no password",
       ojson::array({ojson{{"path", file("two.pdf")}}, ojson{{"path", file("locked.pdf")}}}),
       "PASSWORD"},
      {"changed since read",
       ojson::array({ojson{{"path", file("two.pdf")}},
                     ojson{{"path", file("three.pdf")}, {"sourceVersion", token}}}),
       std::string(pdf::kSourceChangedText)},
      {"remote source",
       ojson::array({ojson{{"path", file("two.pdf")}}, ojson{{"path", "dav://h/x.pdf"}}}),
       std::string(kRemoteLocationText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("pdf_merge", ojson{{"sources", c.sources}, {"out", file("m.pdf")}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(fsys::exists(file("m.pdf")));
  }
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(scratch_left());
}

// Walks through the replacing of an existing file in one sequence: asking, a stale consent, a
// valid consent, a large file and a vanished one. The steps build on each other's files and
// tokens, so their order matters.
TEST_F(PdfTools, ReplacingTakesTheTokenAndKeepsABackup) {
  const std::string out = file("joined.pdf");
  write_text(out, std::string(1 << 20, 'x'));
  auto first = call("pdf_merge", merge_args(out));
  ASSERT_EQ(first.status, 400);
  ASSERT_TRUE(first.body.starts_with("EXISTS:")) << first.body;
  // The reply is "EXISTS:" followed by the token, so 7 characters are skipped; for "CHANGED:"
  // further down it is 8.
  const std::string token = first.body.substr(7);
  EXPECT_EQ(token.size(), 64U);

  // Edited between the two calls: the new digest is named and the backup made meanwhile goes.
  write_text(out, std::string(1 << 20, 'y'));
  auto changed = call("pdf_merge", merge_args(out, token, false));
  ASSERT_EQ(changed.status, 400);
  ASSERT_TRUE(changed.body.starts_with("CHANGED:")) << changed.body;
  EXPECT_TRUE(zips().empty());
  const std::string new_token = changed.body.substr(8);

  // A document of 1 MiB is backed up even when the user said no.
  auto replaced = call("pdf_merge", merge_args(out, new_token, false));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(zips().size(), 1U);
  EXPECT_EQ(pdfinfo_field(out, "Pages"), "5");
  // The replaced file must be in the trash under its original path, in addition to the zip backup.
  const auto trashed = platform::list_trash(dir_ / "data/Trash");
  ASSERT_EQ(trashed.size(), 1U);
  EXPECT_EQ(trashed[0].item.original_path, out);
  // Replacing a file leaves no undo record, unlike creating one.
  EXPECT_TRUE(journal().empty());
  // The first call carried no consent and so counts as a plain failure; the two calls with a token
  // are marked destructive, whether or not they succeeded.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"pdf-merge failed", "pdf-merge failed destructive",
                                      "pdf-merge ok destructive"}));

  // A large one asks first.
  write_text(out, std::string(40 << 20, 'z'));
  auto big = call("pdf_merge", merge_args(out));
  ASSERT_TRUE(big.body.starts_with("EXISTS:"));
  auto ask = call("pdf_merge", merge_args(out, big.body.substr(7)));
  // 40 << 20 is 41943040 bytes, the size the question names. No `backup` was sent, and the file
  // has to stay as it is until the user answers.
  EXPECT_EQ(ask.body, "ASK_BACKUP:41943040");
  EXPECT_EQ(fsys::file_size(out), 40U << 20);

  // Gone meanwhile.
  fsys::remove(out);
  // The token was right for the file just removed. Consent to replace a file does not extend to
  // creating one, so the call is refused even with a backup agreed to.
  auto gone = call("pdf_merge", merge_args(out, big.body.substr(7), true));
  EXPECT_EQ(gone.body, output::kChangedSinceText);
  EXPECT_FALSE(scratch_left());
}

// The new properties, including a title outside ASCII, must appear in the copy while the source
// keeps its exact bytes.
TEST_F(PdfTools, SetInfoWritesACopyWithNewProperties) {
  const std::string out = file("props.pdf");
  ojson args{
      {"source", ojson{{"path", file("two.pdf")}}},
      {"meta", ojson{{"title", "報告"}, {"author", "Ann"}, {"subject", ""}, {"keywords", ""}}},
      {"out", out}};
  auto r = call("pdf_set_info", args);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(pdfinfo_field(out, "Title"), "報告");
  EXPECT_EQ(pdfinfo_field(out, "Author"), "Ann");
  EXPECT_EQ(pdfinfo_field(out, "Producer"), "twedit");
  // The source is built again from the same parts and compared byte for byte.
  EXPECT_EQ(read_text(file("two.pdf")),
            text_pdf(plain_pages(2), kA4Tree, "", "<< /Title (Two) >>"));
  // A folder at the output path is refused from within the frame, which is why the log below also
  // holds a failed line.
  args["out"] = file("folder");
  fsys::create_directory(file("folder"));
  EXPECT_EQ(call("pdf_set_info", args).body, output::kIsFolderText);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"pdf-set-info ok", "pdf-set-info failed"}));
}

// Reverses the three pages and turns two of them. A turn is added to the one the page already has:
// page 2 has 90, and -90 brings it to 0; page 1 has 0, and 450 comes to 90 after a full round.
TEST_F(PdfTools, AssembleTakesPagesInTheirOrderAndTurns) {
  const std::string out = file("edited.pdf");
  auto r = call("pdf_assemble",
                ojson{{"sources", ojson::array({ojson{{"path", file("three.pdf")}}})},
                      {"pages", ojson::parse(R"([{"src":0,"page":3},{"src":0,"page":2,"rotate":-90},
                                               {"src":0,"page":1,"rotate":450}])")},
                      {"meta", nullptr},
                      {"out", out}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(pdf_text(out), "C3|C2|C1");
  const std::vector<std::string> turns = {"0", "0", "90"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(
        pdfinfo_field(out, "Page    " + std::to_string(i + 1) + " rot", {"-f", "1", "-l", "3"}),
        turns[i]);
  // Items may also come as arrays in the order src, page, rotate.
  auto arrays =
      call("pdf_assemble", ojson{{"sources", ojson::array({ojson{{"path", file("three.pdf")}}})},
                                 {"pages", ojson::parse("[[0, 2], [0, 1, 90]]")},
                                 {"out", file("arrays.pdf")}});
  ASSERT_EQ(arrays.status, 200) << arrays.body;
  EXPECT_EQ(pdf_text(file("arrays.pdf")), "C2|C1");
  // The first three page lists fail while the arguments are read: a negative page, a missing page
  // and a fractional index. The other three are well formed and fail against the document: no
  // pages, a second source that was not given, and page 4 of 3. Just the start of each message is
  // compared.
  struct Case {
    std::string pages, body;
  } cases[] = {
      {R"([{"src":0,"page":-1}])", "invalid args `pages`"},
      {R"([[0]])", "invalid args `pages`"},
      {R"([{"src":1.5,"page":1}])", "invalid args `pages`"},
      {R"([])", std::string(pdf::kNoPagesText)},
      {R"([{"src":1,"page":1}])", std::string(pdf::kBadSourceIndexText)},
      {R"([{"src":0,"page":4}])", "沒有第 4 頁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    auto bad =
        call("pdf_assemble", ojson{{"sources", ojson::array({ojson{{"path", file("three.pdf")}}})},
                                   {"pages", ojson::parse(c.pages)},
                                   {"out", file("bad.pdf")}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with(c.body)) << bad.body;
  }
  EXPECT_FALSE(fsys::exists(file("bad.pdf")));
}

// Splitting into single pages gives three files named after the source with the page number added,
// and one undo record that covers all of them.
TEST_F(PdfTools, SplitAnswersEveryFileAndRecordsThemForUndo) {
  auto r = call("pdf_split", ojson{{"source", ojson{{"path", file("three.pdf")}}},
                                   {"mode", ojson{{"t", "each"}}},
                                   {"dir", file("parts")}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = json::parse(r.body);
  ASSERT_EQ(answer.size(), 3U);
  EXPECT_EQ(answer[2]["path"], file("parts/three_3.pdf"));
  EXPECT_EQ(answer[2]["pages"], 1);
  const auto records = journal();
  ASSERT_EQ(records.size(), 1U);
  const auto* copy = std::get_if<journal::act::Copy>(&records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created.size(), 3U);
  // An `n` of 0 and a spec of separators are readable and fail in the split; the unknown tag "odd"
  // and the missing tag fail while the arguments are read.
  for (const char* mode : {R"({"t":"every","n":0})", R"({"t":"ranges","spec":", ;"})",
                           R"({"t":"odd"})", R"({"spec":"1"})"}) {
    auto bad = call("pdf_split", ojson{{"source", ojson{{"path", file("three.pdf")}}},
                                       {"mode", ojson::parse(mode)},
                                       {"dir", file("none")}});
    EXPECT_EQ(bad.status, 400) << mode;
  }
  // A refused split must not even leave its target folder.
  EXPECT_FALSE(fsys::exists(file("none")));
  // Four calls failed but two are logged, since the two with a bad tag were refused before the
  // handler ran.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"pdf-split ok", "pdf-split failed", "pdf-split failed"}));
}

// One file goes through the chain: protected, shown to be locked, unlocked with its password, and
// then offered to the optimiser with a setting it does not know.
TEST_F(PdfTools, ProtectThenUnlockThenOptimise) {
  auto p = call("pdf_protect", ojson{{"source", ojson{{"path", file("two.pdf")}}},
                                     {"user", "s3cret"},
                                     {"owner", nullptr},
                                     {"out", file("locked.pdf")}});
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(call("pdf_info", ojson{{"path", file("locked.pdf")}}).body, "PASSWORD");
  // An empty user password with no `owner` field at all is refused, as there would be nothing to
  // protect the file with.
  EXPECT_EQ(call("pdf_protect", ojson{{"source", ojson{{"path", file("two.pdf")}}},
                                      {"user", ""},
                                      {"out", file("never.pdf")}})
                .body,
            pdf::kPasswordNeededText);
  auto u = call("pdf_unlock",
                ojson{{"source", ojson{{"path", file("locked.pdf")}, {"password", "s3cret"}}},
                      {"out", file("open.pdf")}});
  ASSERT_EQ(u.status, 200) << u.body;
  // The title is still "Two", so the document's properties survive both encryption and decryption.
  EXPECT_EQ(json::parse(call("pdf_info", ojson{{"path", file("open.pdf")}}).body)["meta"]["title"],
            "Two");
  auto o = call("pdf_optimize", ojson{{"source", ojson{{"path", file("open.pdf")}}},
                                      {"out", file("small.pdf")},
                                      {"pictures", "huge"}});
  EXPECT_TRUE(o.body.starts_with("invalid args `pictures`")) << o.body;
  // The optimiser leaves no line because its bad setting was refused before the frame began.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"pdf-protect ok", "pdf-protect failed", "pdf-unlock ok"}));
}

}  // namespace
}  // namespace tw::app::editor

namespace tw::app::editor {
namespace {

// Pictures travel in the request as an array of byte values. The loop variable is unsigned so that
// bytes from 0x80 upward become 128 to 255 instead of negative numbers.
ojson png_array(const std::string& path) {
  ojson out = ojson::array();
  for (unsigned char c : read_text(path)) out.push_back(int(c));
  return out;
}

// Adds a half-transparent picture of 20 by 10 pixels to the base fixture. The base SetUp has to
// run first because it checks the folder the picture is written to.
class PdfPictureTools : public PdfTools {
 protected:
  void SetUp() override {
    PdfTools::SetUp();
    ASSERT_EQ(
        run("/usr/bin/convert", {"-size", "20x10", "xc:rgba(200,0,0,0.5)", file("mark.png")}).code,
        0);
  }
};

// Stamps a file and then uses the result as the source of an overlay, so the second tool is also
// tried on output of the first.
TEST_F(PdfPictureTools, StampAndOverlayWriteNewFilesThroughTheFrame) {
  const ojson png = png_array(file("mark.png"));
  auto r = call("pdf_stamp", ojson{{"source", ojson{{"path", file("three.pdf")}}},
                                   {"stamp", ojson{{"png", png},
                                                   {"pages", "1-2"},
                                                   {"cx", 0.5},
                                                   {"cy", 0.5},
                                                   {"width", 0.55},
                                                   {"opacity", 0.3},
                                                   {"angle", 35}}},
                                   {"out", file("stamped.pdf")}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, fmt::format(R"({{"path":"{}","bytes":{},"pages":3}})", file("stamped.pdf"),
                                fsys::file_size(file("stamped.pdf"))));
  // The picture must leave the page text readable and in order.
  EXPECT_EQ(pdf_text(file("stamped.pdf")), "C1|C2|C3");
  // The item leaves out `angle` and `opacity`, which are optional for an overlay; the first
  // failing case below shows that a stamp requires its `opacity`.
  r = call(
      "pdf_overlay",
      ojson{{"source", ojson{{"path", file("stamped.pdf")}}},
            {"items", ojson::array({ojson{
                          {"page", 2}, {"png", png}, {"cx", 0.2}, {"cy", 0.2}, {"width", 0.1}}})},
            {"out", file("filled.pdf")}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(qpdf_check(file("filled.pdf")));
  // Two new files from two calls give two undo records.
  EXPECT_EQ(journal().size(), 2U);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"pdf-stamp ok", "pdf-overlay ok"}));

  // One case fails while the arguments are read, the others in the document work: page 9 of a
  // 3-page file, and an overlay without items.
  struct Case {
    std::string command;
    ojson args;
    std::string body;
  } cases[] = {
      {"pdf_stamp",
       ojson{{"source", ojson{{"path", file("three.pdf")}}},
             {"stamp", ojson{{"png", png}, {"cx", 0.5}, {"cy", 0.5}, {"width", 0.5}}},
             {"out", file("x.pdf")}},
       "invalid args `stamp` for command `pdf_stamp`: missing field `opacity`"},
      {"pdf_overlay",
       ojson{{"source", ojson{{"path", file("three.pdf")}}},
             {"items", ojson::array({ojson{
                           {"page", 9}, {"png", png}, {"cx", 0}, {"cy", 0}, {"width", 0.1}}})},
             {"out", file("x.pdf")}},
       "沒有第 9 頁"},
      {"pdf_overlay",
       ojson{{"source", ojson{{"path", file("three.pdf")}}},
             {"items", ojson::array()},
             {"out", file("x.pdf")}},
       std::string(pdf::kOverlayEmptyText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto failed = call(c.command, c.args);
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, c.body);
    EXPECT_FALSE(fsys::exists(file("x.pdf")));
  }
  EXPECT_FALSE(scratch_left());
}

// The same picture is listed twice and still gives two pages, so duplicates are kept. A picture
// wider than it is high gets a landscape A4 page, 842 by 595 points.
TEST_F(PdfPictureTools, ImagesBecomeOnePageEach) {
  const std::string out = file("pictures.pdf");
  auto r = call("pdf_images", ojson{{"images", ojson::array({file("mark.png"), file("mark.png")})},
                                    {"fit", "a4"},
                                    {"out", out}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(pdfinfo_field(out, "Pages"), "2");
  EXPECT_EQ(pdfinfo_field(out, "Page size"), "842 x 595 pts (A4)");
  const auto records = journal();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].label, "匯出檔案");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"pdf-images ok"});

  // In the last case the first path is fine and the second is remote, so the check has to cover
  // the whole list and not just its beginning.
  struct Case {
    ojson images;
    std::string fit, body;
  } cases[] = {
      {ojson::array({file("mark.png")}), "letter",
       "invalid args `fit` for command `pdf_images`: unknown variant, expected one of `image`, "
       "`a4`"},
      {ojson::array(), "a4", std::string(pdf::kNoImagesText)},
      {ojson::array({file("mark.png"), "sftp://h/a.png"}), "a4", std::string(kRemoteLocationText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto failed =
        call("pdf_images", ojson{{"images", c.images}, {"fit", c.fit}, {"out", file("x.pdf")}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, c.body);
    EXPECT_FALSE(fsys::exists(file("x.pdf")));
  }
}

}  // namespace
}  // namespace tw::app::editor
