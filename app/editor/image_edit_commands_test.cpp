/*
 * Runs the image commands from request text to finished files, on a small picture made by
 * ImageMagick. The export tests look beyond the answer at what a call leaves behind: the output,
 * backup archives, undo records and log lines. The replacing test is one sequence in which a first
 * refusal supplies the token for the later calls, so its steps can't be reordered. The preview
 * test reads the reply's bytes directly.
 */
#include "app/editor/image_edit_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/editor/frame.h"
#include "app/state/app_state.h"
#include "app/testing/editor_command_fixture.h"
#include "app/testing/editor_records.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

// Waits up to a minute for the tool. A non-zero exit is recorded as a failure but does not stop
// the caller, which still receives the output.
std::string convert(const std::vector<std::string>& args) {
  tw::testing::Child child("/usr/bin/convert", args, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  return child.output();
}

class ImageEdit : public app::testing::EditorCommandTest {
 protected:
  void SetUp() override {
    EditorCommandTest::SetUp();
    // A fatal assertion in the base set-up returns from that function only, so without this test
    // the picture would be made in a fixture that is not ready.
    if (HasFatalFailure()) return;
    convert({"-size", "16x10", "gradient:red-blue", src()});
  }
  std::string src() const { return file("photo.png"); }
  // By default this is a first attempt at a new file: no operations, a null `replace` for no
  // consent, and no `backup` key at all unless a value is given.
  ojson export_args(const std::string& out, const ojson& ops = ojson::array(),
                    const ojson& replace = nullptr, std::optional<bool> backup = std::nullopt) {
    ojson args{{"src", src()},    {"ops", ops},    {"out", out},
               {"format", "png"}, {"quality", 90}, {"replace", replace}};
    if (backup) args["backup"] = *backup;
    return args;
  }
};

TEST_F(ImageEdit, NewOutputAnswersItsShapeWithAnUndoRecord) {
  const std::string out = file("photo-edited.png");
  // The source is 16 by 10, so a quarter turn must answer width 10 and height 16.
  auto r = call("img_export", export_args(out, ojson::parse(R"([{"t":"rotate","deg":90}])")));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, fmt::format(R"({{"path":"{}","width":10,"height":16,"bytes":{}}})", out,
                                fsys::file_size(out)));
  const auto records = journal();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].label, "匯出檔案");
  const auto* copy = std::get_if<journal::act::Copy>(&records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  // The undo record names exactly the file that was made, since undoing the export depends on that
  // list.
  EXPECT_EQ(copy->created, std::vector<std::string>{out});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"image-export ok"});
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ImageEdit, ReplacingAsksKeepsTheChosenBackupAndAFailureTakesItAway) {
  const std::string out = file("taken.png");
  write_text(out, "old picture");
  auto first = call("img_export", export_args(out));
  ASSERT_EQ(first.status, 400);
  ASSERT_TRUE(first.body.starts_with("EXISTS:")) << first.body;
  // The prefix `EXISTS:` is 7 characters long, and what follows is the token that grants the
  // replacement when sent back as `replace`.
  const std::string token = first.body.substr(7);
  EXPECT_EQ(read_text(out), "old picture");
  // A refused step after the consent: the backup made for it goes again, the output stays.
  auto refused = call("img_export",
                      export_args(out, ojson::parse(R"([{"t":"rotate","deg":45}])"), token, true));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "只能旋轉 90 / 180 / 270 度(收到 45)");
  EXPECT_EQ(read_text(out), "old picture");
  EXPECT_TRUE(leftovers().empty());
  // With the backup asked for, the replaced output's archive stays beside it.
  auto replaced = call("img_export", export_args(out, ojson::array(), token, true));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_NE(read_text(out), "old picture");
  // Counts archives in the working folder. Exactly one may remain, from the successful
  // replacement, because the failed attempt's backup was removed.
  std::size_t zips = 0;
  for (const auto& e : fsys::directory_iterator(dir_.path()))
    zips += e.path().extension() == ".zip";
  EXPECT_EQ(zips, 1U);
  EXPECT_TRUE(journal().empty());
  // The first attempt had no consent and is logged without the destructive mark. The other two
  // carried the token, so both have it, even the one that failed. A replacement also leaves the
  // journal empty, since undo records are for new files.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"image-export failed", "image-export failed destructive",
                                      "image-export ok destructive"}));
}

TEST_F(ImageEdit, ArgumentAndPathRefusals) {
  struct Case {
    std::string what;
    std::string body;
    std::string starts;
  };
  const std::string out = file("x.png");
  // Builds the body as text because one case needs the key `x` twice, which a JSON object built in
  // code could not hold.
  const auto with = [&](std::string_view ops, std::string_view format = "png") {
    return fmt::format(R"({{"src":"{}","ops":{},"out":"{}","format":"{}","quality":90}})", src(),
                       ops, out, format);
  };
  const Case cases[] = {
      {"format", with("[]", "tiff"),
       "invalid args `format` for command `img_export`: unknown variant, expected one of `png`, "
       "`jpeg`, `webp`, `bmp`, `gif`, `exr`, `hdr`, `psd`"},
      {"bad list", with(R"([{"t":"Crop"}])"),
       "invalid args `ops` for command `img_export`: unknown variant `Crop`"},
      {"repeated field", with(R"([{"t":"crop","x":0,"x":1,"y":0,"w":1,"h":1}])"),
       "invalid args `ops` for command `img_export`: duplicate key"},
      {"remote output",
       fmt::format(R"({{"src":"{}","ops":[],"out":"sftp://h/x.png","format":"png","quality":9}})",
                   src()),
       std::string(kRemoteLocationText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("img_export", c.body);
    EXPECT_EQ(r.status, 400);
    // Compares only the start, as the reader may add details after the part that matters here.
    EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body;
  }
  // An output in the settings folder is refused before a backup could be made there.
  auto settings = call("img_export", export_args(data_dir() + "/x.png"));
  EXPECT_EQ(settings.status, 400);
  // Neither this output nor the one named in the cases above may exist, so a refusal has to come
  // before the first write.
  EXPECT_FALSE(fsys::exists(data_dir() + "/x.png"));
  EXPECT_FALSE(fsys::exists(out));
  EXPECT_TRUE(journal().empty());
}

TEST_F(ImageEdit, PreviewAnswersTheSizeAndAPng) {
  auto r = call(
      "img_edit_preview",
      ojson{{"src", src()}, {"ops", ojson::parse(R"([{"t":"crop","x":1,"y":2,"w":7,"h":5}])")}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_GT(r.body.size(), 16U);
  // The reply opens with width and height as 4-byte little-endian numbers, here 7 and 5 from the
  // crop. The explicit length 8 is needed because the literal contains zero bytes.
  EXPECT_EQ(r.body.substr(0, 8), std::string("\x07\0\0\0\x05\0\0\0", 8));
  // The picture starts at offset 8 with the signature byte 0x89, so the letters PNG stand at
  // offset 9.
  EXPECT_EQ(r.body.substr(9, 3), "PNG");
}

}  // namespace
}  // namespace tw::app::editor
