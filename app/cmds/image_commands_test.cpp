// The image commands through their rows: the answers' exact shape, the remote refusal, and the
// saved styles file's reading rules.
#include "app/cmds/image_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/process.h"
#include "core/items/items.h"
#include "core/tmpdir/tmpdir.h"

namespace tw::app {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

// Runs commands by name through their registered rows and compares the bodies they answer with, on
// pictures that real command-line tools write into a temporary folder. A test first calls make or
// write_text to set up its input, then run to get the answer text. The fixture's folder is the
// only member the helpers' callers share, so whatever one call leaves for the next has to be on
// disk.
class ImageCommands : public ::testing::Test {
 protected:
  // Searches the rows for the name, hands the handler a hand-built call and returns the body of
  // its wire form. A refusal also comes back as a body, so tests compare it in the same way as a
  // success.
  std::string run(std::string_view command, const json& body) {
    tw::app::testing::RecordingHost host;
    // Host, states and context are locals that the call only points to, so the handler's result
    // must be turned into its body before this function returns. Building them anew per call also
    // keeps state in memory from passing between commands.
    ManagedStates states;
    EntryOptions options;
    AppContext context{host, states, options};
    for (const auto& row : image_command_rows()) {
      if (row.name != command) continue;
      Call call;
      call.window = "editor";
      call.command = std::string(command);
      call.body = body;
      call.context = &context;
      return shell::to_wire(row.handler(call)).body;
    }
    // An unregistered or misspelled command ends here, and this text then fails the caller's
    // comparison instead of crashing the test.
    return "no row";
  }
  // Takes the program's full path first and its arguments after it, so the list must not be empty.
  // A failed ASSERT leaves only this helper; the calling test goes on and may report further
  // failures caused by the file that was not made.
  void make(const std::vector<std::string>& args) {
    tw::testing::Child child(args[0], {args.begin() + 1, args.end()},
                             tw::testing::environment_with({}));
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  }
  TempDir dir;
};

TEST_F(ImageCommands, InfoAndExifAnswers) {
  const std::string photo = dir / "photo.jpg";
  make({"/usr/bin/convert", "-size", "30x20", "xc:red", photo});
  make({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5",
        "-ISO=200", photo});
  // The blanks around the path check that it is trimmed. Comparing the whole text rather than
  // parsed JSON also fixes the order of the keys.
  EXPECT_EQ(run("img_info", json{{"path", " " + photo + " "}}),
            R"({"width":30,"height":20,"format":"JPEG","hdr":"","preview":null,)"
            R"("has":{"exif":true,"icc":false,"animated":false,"alpha":false}})");
  // The make is written as well, yet the answer names the camera once, because the model text
  // already begins with the make.
  EXPECT_EQ(run("img_exif", json{{"path", photo}}),
            R"([{"title":"相機","items":[{"label":"相機","value":"Canon EOS R5"}]},)"
            R"({"title":"拍攝","items":[{"label":"ISO","value":"200"}]},)"
            // exiftool writes an uncalibrated colour space with every new Exif directory.
            R"({"title":"影像","items":[{"label":"色彩空間","value":"未校正"}]}])");

  // A TIFF gets a PNG to show in its place.
  const std::string scan = dir / "scan.tif";
  make({"/usr/bin/convert", "-size", "8x6", "xc:blue", scan});
  const json tiff = json::parse(run("img_info", json{{"path", scan}}));
  // This must stop the test when the preview is null, because reading a null as a string below
  // would throw.
  ASSERT_TRUE(tiff["preview"].is_string()) << tiff.dump();
  EXPECT_TRUE(tiff["preview"].get<std::string>().ends_with("/edit-preview.png"));
  EXPECT_TRUE(std::filesystem::exists(tiff["preview"].get<std::string>()));
  // Removes the folder around the preview with all its contents, not just the PNG.
  std::filesystem::remove_all(std::filesystem::path(tiff["preview"].get<std::string>()).parent_path());

  // An OpenEXR picture can be kept as HDR, a HEIF one not; each is shown through its own PNG.
  const std::string render = dir / "render.exr";
  make({"/usr/bin/oiiotool", "--pattern", "constant:color=2,1,0", "5x3", "3", "-o", render});
  const std::string heif = dir / "shot.heic";
  // TrueColor keeps convert from storing the single flat colour as a palette image.
  make({"/usr/bin/convert", "-size", "6x4", "xc:orange", "-type", "TrueColor", dir / "shot.png"});
  make({"/usr/bin/heif-enc", "-o", heif, dir / "shot.png"});
  struct Still {
    std::string path, head;
  };
  for (const Still& still : {Still{render, R"({"width":5,"height":3,"format":"EXR","hdr":"keep")"},
                             Still{heif, R"({"width":6,"height":4,"format":"HEIC","hdr":"lose")"}}) {
    const std::string answer = run("img_info", json{{"path", still.path}});
    const json facts = json::parse(answer);
    ASSERT_TRUE(facts["preview"].is_string()) << answer;
    // The preview's path is not known beforehand, so it is taken from the answer and put back into
    // the expected text; everything around it is still compared byte for byte.
    EXPECT_EQ(answer, still.head + R"(,"preview":)" + facts["preview"].dump() +
                          R"(,"has":{"exif":false,"icc":false,"animated":false,"alpha":false}})");
    EXPECT_TRUE(std::filesystem::exists(facts["preview"].get<std::string>()));
    std::filesystem::remove_all(
        std::filesystem::path(facts["preview"].get<std::string>()).parent_path());
  }

  // No EXIF data: no groups.
  const std::string plain = dir / "plain.png";
  make({"/usr/bin/convert", "-size", "4x4", "xc:red", plain});
  EXPECT_EQ(run("img_exif", json{{"path", plain}}), "[]");

  const std::string remote(items::kRemoteUnsupportedText);
  for (const char* command : {"img_info", "img_exif"}) {
    EXPECT_EQ(run(command, json{{"path", "sftp://host/a.jpg"}}), remote) << command;
    // The name says JPEG but the content is plain text, so the refusal has to come from the bytes
    // and not from the extension.
    write_text(dir / "note.jpg", "text");
    EXPECT_EQ(run(command, json{{"path", dir / "note.jpg"}}), kOpenFormatRefusedText) << command;
  }
}

TEST_F(ImageCommands, HdrProbeAnswersFalseForWhatItCannotRead) {
  const std::string plain = dir / "plain.jpg";
  make({"/usr/bin/convert", "-size", "8x8", "xc:red", plain});
  std::string bytes = tw::testing::read_text(plain);
  // The length is given because the identifier ends in a NUL that belongs to it: 28 characters
  // plus the NUL make 29. Without the length the string would stop before the NUL.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                          "<rdf:Description hdrgm:Version=\"1.0\"/>";
  // Puts an APP1 segment right after the two-byte start marker of the JPEG. Its big-endian length
  // counts its own two bytes: 29 + 38 gives 67 bytes of payload, so 69 is written as 0x00 0x45.
  bytes.insert(2, std::string("\xFF\xE1") + char((xmp.size() + 2) >> 8) +
                      char((xmp.size() + 2) & 0xFF) + xmp);
  write_text(dir / "gain.jpg", bytes);
  write_text(dir / "gain.png", bytes);  // refused: its name claims another format
  write_text(dir / "note.jpg", "hdrgm: but not a picture");
  const std::pair<std::string, std::string> cases[] = {
      {dir / "gain.jpg", "true"},       {" " + dir / "gain.jpg", "true"},
      {plain, "false"},                 {dir / "gain.png", "false"},
      {dir / "note.jpg", "false"},      {dir / "missing.jpg", "false"},
      {"sftp://host/gain.jpg", "false"},
  };
  // Unlike img_info, this command answers false for remote, missing and unreadable paths instead
  // of a refusal text.
  for (const auto& [path, answer] : cases)
    EXPECT_EQ(run("hdr_probe", json{{"path", path}}), answer) << path;
}

TEST_F(ImageCommands, HdrPreviewWritesThePngAndOnlyTheRawFilesItsKindHas) {
  const std::string exr = dir / "two.exr";
  make({"/usr/bin/oiiotool", "--pattern", "constant:color=2,2,2", "4x2", "3", "-d", "half", "-o",
        exr});
  for (bool want_raw : {false, true}) {
    const std::string body = run("hdr_preview", json{{"path", " " + exr}, {"wantRaw", want_raw}});
    const json answer = json::parse(body);
    ASSERT_TRUE(answer.is_object()) << body;
    const std::string png = answer["path"];
    EXPECT_TRUE(png.ends_with("/hdr.png")) << body;
    EXPECT_TRUE(body.starts_with(R"({"path":")")) << body;
    // The peak's value is left open; the text before it is checked here and the end of the body
    // below.
    EXPECT_NE(body.find(R"(","width":4,"height":2,"kind":"exr","peak":)"), std::string::npos)
        << body;
    EXPECT_TRUE(body.ends_with(R"(,"raw":null})")) << body;
    EXPECT_TRUE(std::filesystem::is_regular_file(png));
    // No half floats for OpenEXR, even when asked.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(png).parent_path() / "hdr.f16"));
  }
  const std::string plain = dir / "plain.png";
  make({"/usr/bin/convert", "-size", "2x2", "xc:red", plain});
  EXPECT_NE(run("hdr_preview", json{{"path", plain}, {"wantRaw", false}}).find("不是支援的 HDR 格式"),
            std::string::npos);
  // One body serves both commands, so it carries the members of both: wantRaw for the preview,
  // width and height for the pixels.
  for (const char* command : {"hdr_preview", "hdr_pixels"})
    EXPECT_NE(run(command, json{{"path", "sftp://host/a.exr"}, {"wantRaw", true}, {"width", 1},
                                {"height", 1}})
                  .find(items::kRemoteUnsupportedText),
              std::string::npos)
        << command;
}

TEST_F(ImageCommands, HdrPixelsOnlyFromInsideAPreviewFolderAtItsExactSize) {
  namespace stdfs = std::filesystem;
  auto made = tmpdir::temp_dir_next_path_global();
  ASSERT_TRUE(made) << made.error().message;
  const stdfs::path folder = *made;
  const stdfs::path base = folder.parent_path();
  // The expected size is width x height x 8 bytes: 4 x 2 x 8 = 64. Asking for 2 x 2 would need 32
  // bytes, so the same file is refused below.
  const std::string pixels(4 * 2 * 8, '\x11');
  write_text((folder / "hdr.f16").string(), pixels);
  // The decoys from here on are real files with the right number of bytes, so only their name or
  // their place can be the reason for a refusal.
  write_text((folder / "HDR.F16").string(), pixels);
  write_text((base / "hdr.f16").string(), pixels);
  stdfs::create_directories(folder / "deeper");
  write_text((folder / "deeper" / "hdr.f16").string(), pixels);
  write_text(dir / "hdr.f16", pixels);
  stdfs::create_directories(stdfs::path(dir / "outside"));
  stdfs::create_directory_symlink(folder, stdfs::path(dir / "outside") / "link");

  struct Case {
    std::string path;
    unsigned width, height;
    bool accepted;
  };
  const Case cases[] = {
      {(folder / "hdr.f16").string(), 4, 2, true},
      {(folder / "hdr.f16").string(), 2, 2, false},  // size mismatch
      {(folder / "hdr.f16").string(), 0, 2, false},
      {(folder / "HDR.F16").string(), 4, 2, false},
      {(base / "hdr.f16").string(), 4, 2, false},
      {(folder / "deeper" / "hdr.f16").string(), 4, 2, false},
      {dir / "hdr.f16", 4, 2, false},
      {(folder / "missing" / "hdr.f16").string(), 4, 2, false},
      // Reaching the file from outside, through a link or "..", counts by where it resolves.
      {dir / "outside/link/hdr.f16", 4, 2, true},
      {(folder / ".." / folder.filename() / "hdr.f16").string(), 4, 2, true},
  };
  for (const auto& c : cases) {
    const std::string body =
        run("hdr_pixels", json{{"path", c.path}, {"width", c.width}, {"height", c.height}});
    if (c.accepted) {
      // An accepted request answers with the file's raw bytes, not with JSON.
      EXPECT_EQ(body, pixels) << c.path;
    } else {
      EXPECT_NE(body.find("OPEN_FORMAT_REFUSED"), std::string::npos) << c.path << ": " << body;
    }
  }
}

TEST_F(ImageCommands, StylesAreReadBackAsTheyWereSaved) {
  // Points the settings folder into the test's own folder; it has to be set before the first
  // command runs, or the user's real styles would be read and overwritten.
  const ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  const std::string file = dir / "tarnwright/image-styles.json";
  // With no file yet the answer is an empty list, sent as a JSON string that holds the text [] and
  // not as an array; hence the extra quotes.
  EXPECT_EQ(run("ed_image_styles", json::object()), R"("[]")");
  const std::string styles = R"([{"id":"a","style":{"color":"#f00","name":"紅"}}])";
  EXPECT_EQ(run("ed_image_styles_save", json{{"json", styles}}), "null");
  EXPECT_EQ(run("ed_image_styles", json::object()), json(styles).dump());

  struct Case {
    const char* what;
    std::string content;
    std::string answer;
  };
  // Reading checks size and encoding but not JSON: 2 MiB of blanks come back as they are, while 3
  // MiB or UTF-16 text count as an empty list and not as an error.
  const Case cases[] = {
      {"exactly 2 MiB", std::string(kImageStylesMaxBytes, ' '),
       json(std::string(kImageStylesMaxBytes, ' ')).dump()},
      {"over 2 MiB", std::string(3 * 1048576, ' '), R"("[]")"},
      {"UTF-16", std::string("\xFF\xFE[\0]\0", 6), R"("[]")"},
  };
  for (const auto& c : cases) {
    write_text(file, c.content);
    EXPECT_EQ(run("ed_image_styles", json::object()), c.answer) << c.what;
  }

  // A file that exists but cannot be read fails; the saved file stays when saving fails.
  if (::geteuid() != 0) {
    // Root can read a file of mode 0 all the same, so this check runs only for other users.
    write_text(file, styles);
    ::chmod(file.c_str(), 0);
    EXPECT_TRUE(run("ed_image_styles", json::object()).starts_with("讀不到自訂樣式:"));
    ::chmod(file.c_str(), 0600);
  }
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder in the file's place refuses the swap
  EXPECT_TRUE(run("ed_image_styles_save", json{{"json", styles}}).starts_with("存不了自訂樣式:"));
}

TEST_F(ImageCommands, StylesSaveTakesOnlyOneArrayWithinTheLimit) {
  const ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  const std::string file = dir / "tarnwright/image-styles.json";
  const std::string good = R"([{"id":"my1","style":{"fill":"#f00"}}])";
  ASSERT_EQ(run("ed_image_styles_save", json{{"json", good}}), "null");
  // Every refusal leaves the saved styles as they were.
  const std::string bad = "自訂樣式的資料不正確";
  // Bracket, 2097151 blanks and bracket make 2097153 bytes, one too many. It is still a valid
  // array, so only the length can get it refused; the accepted text further down has one blank
  // fewer.
  const std::string over = "[" + std::string(kImageStylesMaxBytes - 1, ' ') + "]";
  const std::pair<const char*, std::string> refused[] = {
      {"an object", R"({"id":"my1"})"},
      {"an array and more text", "[] []"},
      {"no JSON", "[{"},
      {"empty text", ""},
      {"a byte-order mark first", "\xEF\xBB\xBF[]"},
      {"one byte over the limit", over},
  };
  for (const auto& [what, text] : refused) {
    EXPECT_EQ(run("ed_image_styles_save", json{{"json", text}}), bad) << what;
    // Reading the file after each refusal shows that a rejected text never replaced or shortened
    // the saved one.
    EXPECT_EQ(tw::testing::read_text(file), good) << what;
  }
  // An array is written unchanged, white space included, up to the limit itself.
  const std::string at_limit = "[" + std::string(kImageStylesMaxBytes - 2, ' ') + "]";
  for (const std::string& text : {std::string(" [] \n"), at_limit}) {
    EXPECT_EQ(run("ed_image_styles_save", json{{"json", text}}), "null");
    EXPECT_EQ(tw::testing::read_text(file), text);
    EXPECT_EQ(run("ed_image_styles", json::object()), json(text).dump());
  }
}

}  // namespace
}  // namespace tw::app
