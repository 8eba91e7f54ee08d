// The small panel commands and the picture commands of the file list through the command entry
// (window access, panel gate, dispatcher, argument reader), as the pages call them.
#include "app/cmds/panel_small.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/entry/gated_entry.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/base64.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/thumbs/image.h"
#include "core/thumbs/thumbs.h"

namespace tw::app {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;

// Runs the small panel and picture commands and compares their answers with the exact text the
// page receives. The PanelSmall fixture registers a note-taking ItemRecords before the first call,
// so a test can read what make_file reported. call() takes the whole way through the entry, while
// direct() builds a Call by hand and runs the handler alone on the same managed states, which
// shows the handler's own refusals. HeldExtractor stands in for the icon extractor to keep
// requests running while others arrive. common_folder is a plain function and is tested without
// the fixture.
class NoteLog : public ItemRecords {
 public:
  void note_operation(const OperationNote& note) override {
    std::lock_guard guard(mu);
    // Partial and Cancelled would read as "failed" too, and the item count is dropped.
    lines.push_back(note.operation + (note.outcome == OperationOutcome::Ok ? " ok" : " failed") +
                    (note.destructive ? " destructive" : ""));
  }
  std::uint64_t journal_append(std::string_view, const ojson&) override { return 0; }
  std::mutex mu;
  std::vector<std::string> lines;
};

using testing::quoted;

class PanelSmall : public ::testing::Test {
 protected:
  PanelSmall() : entry_(*CommandTable::build(panel_small_command_rows()), host_, {}) {
    // Cast to the base type, under which the commands look the records up.
    entry_.states().manage(std::static_pointer_cast<ItemRecords>(log_));
  }
  shell::WireResponse call(const std::string& command, const std::string& body = "{}") {
    return testing::call_entry(entry_, command, body);
  }
  // The handler alone, without the panel gate in front of it.
  shell::WireResponse direct(const std::string& command, const std::string& body) {
    AppContext context{host_, entry_.states(), options_};
    for (auto& row : panel_small_command_rows()) {
      if (row.name != command) continue;
      Call c;
      c.window = "main";
      c.command = command;
      c.body = json::parse(body);
      c.context = &context;
      return shell::to_wire(row.handler(c));
    }
    // Status 0 and this text match no expected answer, so a mistyped command name fails the test.
    return {0, "", "no such row"};
  }
  std::string path(std::string_view name) const { return dir_ / name; }

  TempDir dir_;
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  testing::RecordingHost host_;
  EntryOptions options_;
  std::shared_ptr<NoteLog> log_ = std::make_shared<NoteLog>();
  // Declared last: it is built after the environment is set and destroyed before the host it
  // refers to.
  GatedEntry entry_;
};

TEST_F(PanelSmall, PlacesListsExistingFoldersInOrder) {
  ScopedEnv home("HOME", dir_.path().c_str());
  ScopedEnv tmp("TMPDIR", path("tmp").c_str());
  // Downloads gets a name of its own, Desktop points to a folder that does not exist, and Music is
  // set to the home folder itself, which by the user-dirs convention turns it off. The other
  // folders fall back to their default names.
  tw::testing::write_text(config_ / "user-dirs.dirs",
                          "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"$HOME/gone\"\n"
                          "XDG_MUSIC_DIR=\"$HOME\"\n");
  for (auto name : {"Dl", "Documents", "Music", "Videos", "tmp"})
    std::filesystem::create_directory(path(name));
  auto r = call("places");
  EXPECT_EQ(r.status, 200);
  const std::string home_path = dir_.path();
  // Desktop and Pictures are left out because they are not on disk, Music although a folder of
  // that name exists. The temporary folder comes last, after the known ones.
  EXPECT_EQ(r.body,
            "["
            R"({"name":"下載","path":)" +
                quoted(path("Dl")) + R"(},{"name":"文件","path":)" + quoted(path("Documents")) +
                R"(},{"name":"影片","path":)" + quoted(path("Videos")) +
                R"(},{"name":"使用者資料夾","path":)" + quoted(home_path) +
                R"(},{"name":"暫存","path":)" + quoted(path("tmp")) + "}]");
}

TEST_F(PanelSmall, EnterTarget) {
  // The same volume name is an archive on disk but goes to "windows" inside another archive, and
  // extensions match in either case. The last row never reaches the handler: the argument reader
  // refuses the missing key.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"backup.7Z.001","inArchive":false})", R"("archive")"},
      {R"({"name":"backup.7Z.001","inArchive":true})", R"("windows")"},
      {R"({"name":"notes.TXT","inArchive":false})", R"("viewer")"},
      {R"({"name":"setup.exe","inArchive":false})", R"("windows")"},
      {R"({"name":"x.txt"})",
       "invalid args `inArchive` for command `enter_target`: command enter_target missing required "
       "key inArchive"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(call("enter_target", body).body, want) << body;
}

TEST_F(PanelSmall, MakeFile) {
  const std::string made = path("new.txt");
  auto r = call("make_file", R"({"path":)" + quoted(made) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(std::filesystem::is_regular_file(made));
  EXPECT_EQ(std::filesystem::file_size(made), 0u);

  tw::testing::write_text(path("old.txt"), "keep");
  r = call("make_file", R"({"path":)" + quoted(path("old.txt")) + "}");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("(os error 80)"), std::string::npos) << r.body;
  // The file is opened with O_EXCL, so an existing one is neither truncated nor written.
  EXPECT_EQ(tw::testing::read_text(path("old.txt")), "keep");

  // A missing parent folder is not created; the attempt fails and is noted as failed.
  r = call("make_file", R"({"path":)" + quoted(path("missing/x.txt")) + "}");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("(os error 2)"), std::string::npos) << r.body;

  // Refusals before the disk is touched leave no log line.
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(path("a|b.txt")) + "}").status, 400);
  EXPECT_FALSE(std::filesystem::exists(path("a|b.txt")));
  std::filesystem::create_directories(config_ / "tarnwright");
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(config_ / "tarnwright/x") + "}").body,
            kSettingsFolderText);
  // Also through a link that leads into it.
  std::filesystem::create_directory_symlink(config_ / "tarnwright", path("settings-link"));
  // The written path does not name the settings folder; the check on the resolved path refuses it
  // at the latest, before a file is made or a note taken.
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(path("settings-link/x")) + "}").body,
            kSettingsFolderText);
  EXPECT_FALSE(std::filesystem::exists(config_ / "tarnwright/x"));
  EXPECT_EQ(direct("make_file", R"({"path":" sftp://h/x.txt"})").body,
            items::kRemoteUnsupportedText);
  EXPECT_EQ(direct("make_file", R"({"path":"rel.txt"})").status, 400);
  // A relative path that got through would have landed in the test's working folder.
  EXPECT_FALSE(std::filesystem::exists("rel.txt"));

  // new.txt, old.txt and missing/x.txt reached the creation step; the five refusals after them
  // left nothing.
  EXPECT_EQ(log_->lines, (std::vector<std::string>{"create-file ok", "create-file failed",
                                                   "create-file failed"}));
}

TEST_F(PanelSmall, RevealRefusesRemoteLocations) {
  EXPECT_EQ(direct("reveal_path", R"({"path":"sftp://u@h/x"})").body,
            items::kRemoteUnsupportedText);
}

TEST_F(PanelSmall, SystemValues) {
  // The in-memory backend gives the schema defaults, so the answer does not depend on the user's
  // desktop settings.
  ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  // The sides are twice the distance: 5 each way gives 10.
  EXPECT_EQ(call("double_click_metrics").body, R"({"time":400,"cx":10,"cy":10})");

  {
    ScopedEnv locale("LC_ALL", "zh_TW.UTF-8");
    EXPECT_EQ(call("view_encodings").body,
              R"([{"id":"ANSI","name":"Big5","cp":950},{"id":"OEM","name":"Big5","cp":950}])");
  }
  {
    ScopedEnv locale("LC_ALL", "en_GB.UTF-8");
    // 1252 has no case of its own in encoding_name and takes the default name, while 437 is
    // listed.
    EXPECT_EQ(call("view_encodings").body, R"([{"id":"ANSI","name":"windows-1252","cp":1252},)"
                                           R"({"id":"OEM","name":"CP437","cp":437}])");
  }
  // No log is registered in this fixture, so the folder comes from the data folder and the missed
  // count is 0.
  EXPECT_EQ(call("operation_log_info").body,
            R"({"directory":)" + quoted(config_ / "tarnwright/logs") + R"(,"missed":0})");
}

TEST_F(PanelSmall, Thumbnail) {
  tw::testing::Child convert("/usr/bin/convert",
                             {"-size", "100x50", "xc:rgba(255,0,0,0.5)", "PNG32:" + path("a.png")},
                             tw::testing::environment_with({}));
  ASSERT_EQ(convert.wait(std::chrono::seconds(30)), 0) << convert.output();
  tw::testing::write_text(path("notes.txt"), "hi");

  auto r = call("thumbnail", R"({"path":)" + quoted(path("a.png")) + R"(,"size":200})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "image/png");
  auto img =
      thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
  ASSERT_TRUE(img);
  // The longer side is brought to the asked size and the ratio kept, also upwards: 100x50 becomes
  // 200x100.
  EXPECT_EQ((thumbs::Size{img->width, img->height}), (thumbs::Size{200, 100}));

  // The first two are refused by the form of the path, so a.zip need not exist; notes.txt gets as
  // far as the thumbnail maker.
  const std::pair<std::string, std::string_view> refusals[] = {
      {quoted(path("a.zip") + ">/in.png"), thumbs::kRemoteOrArchiveText},
      {R"(" sftp://h/a.png")", thumbs::kRemoteOrArchiveText},
      {quoted(path("notes.txt")), thumbs::kNoThumbnailText},
  };
  for (const auto& [p, want] : refusals)
    EXPECT_EQ(direct("thumbnail", R"({"path":)" + p + R"(,"size":64})").body, want) << p;
  EXPECT_EQ(call("thumbnail", R"({"path":"/x.png","size":-1})").body,
            "invalid args `size` for command `thumbnail`: invalid value: integer `-1`, "
            "expected u32");
}

// An extractor that holds each request until the test lets it go, answering "icon" unless the
// request was cancelled meanwhile.
struct HeldExtractor {
  std::mutex mu;
  std::condition_variable cv;
  // Counts the runs begun so far and does not fall when one ends.
  int started = 0;
  bool released = false;
  std::optional<std::string> run(const CancelToken& cancel) {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return released || cancel.cancelled(); });
    // A cancel wins over a release that came at the same time.
    if (cancel.cancelled()) return std::nullopt;
    return "aWNvbg==";
  }
  void wait_started(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST_F(PanelSmall, FileIconRequestsRunTwoAtOnceAndCancel) {
  auto held = std::make_shared<HeldExtractor>();
  auto requests = std::make_shared<IconRequests>(
      [held](const std::string&, std::uint32_t, const CancelToken& c) { return held->run(c); });
  // Registered before the first request, because icon_requests makes one with the real extractor
  // only when none is there.
  entry_.states().manage(requests);
  auto ask = [&](int request) {
    return direct("file_icon_png",
                  R"({"path":"/x/a.exe","size":32,"request":)" + std::to_string(request) + "}")
        .body;
  };
  std::string first, second;
  std::thread a([&] { first = ask(1); });
  std::thread b([&] { second = ask(2); });
  // A request enters the running table before its extractor starts, so both slots are taken from
  // here on.
  held->wait_started(2);
  // A third while two run, and a number already in flight, answer null at once.
  EXPECT_EQ(ask(3), "null");
  EXPECT_EQ(ask(1), "null");
  // A cancel of a number not in flight changes nothing; one of a running request ends it empty.
  EXPECT_EQ(direct("file_icon_cancel", R"({"request":99})").body, "null");
  EXPECT_EQ(direct("file_icon_cancel", R"({"request":2})").body, "null");
  {
    // The cancel only sets the flag; the held extractor looks at it when woken.
    std::lock_guard lock(held->mu);
    // With the lock held, the waiting run has either seen the flag already or is asleep and gets
    // this wake-up; it cannot be between its check and its sleep.
    held->cv.notify_all();
  }
  // The handler frees its slot before it returns, so after the join there is room for request 4.
  b.join();
  EXPECT_EQ(second, "null");
  // With one running, the next is served.
  std::string fourth;
  std::thread d([&] { fourth = ask(4); });
  // Runs 1, 2 and 4 make three; the refused requests did not reach the extractor.
  held->wait_started(3);
  held->release();
  a.join();
  d.join();
  EXPECT_EQ(first, R"("aWNvbg==")");
  EXPECT_EQ(fourth, R"("aWNvbg==")");
}

TEST_F(PanelSmall, FileIcons) {
  tw::testing::write_text(path("run.sh"), "#!/bin/sh\necho\n");
  auto r =
      call("file_icon_png", R"({"path":)" + quoted(path("run.sh")) + R"(,"size":8,"request":7})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_GT(r.body.size(), 2u);
  // An opening quote and more than two characters mean a non-empty string rather than null. The
  // picture itself depends on the installed icon theme.
  EXPECT_EQ(r.body.front(), '"');
  EXPECT_EQ(
      call("file_icon_png", R"({"path":)" + quoted(path("none")) + R"(,"size":32,"request":8})")
          .body,
      "null");
  EXPECT_EQ(direct("file_icon_png", R"({"path":"ftp://h/a.exe","size":32,"request":9})").body,
            items::kRemoteUnsupportedText);
  EXPECT_EQ(call("file_icon_cancel", R"({"request":12345})").body, "null");

  // A program file's own icon, its size kept within 16..64; one that carries none is null.
  tw::testing::Child convert("/usr/bin/convert", {"-size", "48x48", "xc:blue", path("own.ico")},
                             tw::testing::environment_with({}));
  ASSERT_EQ(convert.wait(std::chrono::seconds(30)), 0) << convert.output();
  // Asked for 8 the icon has a side of 16, and for 256 a side of 64. Both rounds use request
  // number 10, which is free again once the first call has returned.
  for (const auto& [asked, side] : {std::pair{8, 16u}, std::pair{256, 64u}}) {
    r = call("file_icon_png", R"({"path":)" + quoted(path("own.ico")) + R"(,"size":)" +
                                  std::to_string(asked) + R"(,"request":10})");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string png = base64_decode(json::parse(r.body).get<std::string>()).value_or("");
    auto img =
        thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    ASSERT_TRUE(img) << asked;
    EXPECT_EQ(img->width, side);
    EXPECT_EQ(img->height, side);
  }
  // A program file without an icon answers null; the theme's icon is not used in its place.
  tw::testing::write_text(path("fake.exe"), "MZ but nothing else");
  EXPECT_EQ(call("file_icon_png",
                 R"({"path":)" + quoted(path("fake.exe")) + R"(,"size":32,"request":11})")
                .body,
            "null");

  r = call("sys_icons_ext", R"({"items":[{"ext":"txt","dir":false,"px":16},)"
                            R"({"ext":"c#","dir":false,"px":32},{"ext":"","dir":true,"px":48}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = json::parse(r.body);
  ASSERT_EQ(answer.size(), 3u);
  for (const auto& item : answer)
    EXPECT_TRUE(item.get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_EQ(call("sys_icons_ext", R"({"items":[]})").body, "[]");
  // px is required on the wire although the struct gives it a default.
  EXPECT_EQ(call("sys_icons_ext", R"({"items":[{"ext":"txt","dir":false}]})").body,
            "invalid args `items` for command `sys_icons_ext`: missing field `px`");
  EXPECT_EQ(call("sys_icons_ext", R"({"items":["txt"]})").body,
            "invalid args `items` for command `sys_icons_ext`: invalid type: string, expected "
            "struct ExtReq");
}

TEST(CommonFolder, OneFolderOrRefused) {
  // Row one compares equal as c:\a and answers the first item's spelling. C:\x.txt leaves "C:",
  // which gets its backslash back; /home/u/b/ loses its trailing slash before the cut; /x leaves
  // an empty folder, which stands for "/". For \\x only a lone backslash is left, and that is no
  // folder.
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{"C:\\a\\x.txt", "c:\\A\\y.txt"}, "C:\\a"},
      {{"C:\\x.txt", "D:\\y.txt"}, std::nullopt},
      {{"C:\\x.txt"}, "C:\\"},
      {{"/home/u/a", "/home/u/b/"}, "/home/u"},
      {{"/home/u/a", "/home/U/b"}, std::nullopt},
      {{"/x"}, "/"},
      {{}, std::nullopt},
      {{"name"}, std::nullopt},
      {{"\\\\x"}, std::nullopt},
  };
  for (const auto& [paths, want] : cases) {
    auto got = common_folder(paths);
    if (want) {
      EXPECT_EQ(got.value_or("refused"), *want);
    } else {
      // ASSERT rather than EXPECT, because error() below may be read only from a failed result.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, kNotOneFolderText);
    }
  }
}

}  // namespace
}  // namespace tw::app
