// The panel commands (listing, single items, settings save) as a page sends them: through the
// loopback page host to the main program's command entry, on real folders, checking the exact
// JSON and texts of the answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/blake3.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

// Every remote scheme is served now: an address where no server answers stands for a remote
// place the commands cannot reach.
const std::string kUnreachable = "無法連線到 127.0.0.1:1:Connection refused";

namespace stdfs = std::filesystem;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
using Answer = tw::testing::HostProcess::Answer;

// Sets the modification time of an item itself (a link is not followed).
void set_mtime(const std::string& path, std::int64_t sec, long nsec = 0) {
  timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string quoted(const std::string& text) { return tw::to_json_text(tw::json(text)); }

// The data folder of this file's page host.
TempDir& config() {
  static TempDir d;
  return d;
}

// One page host for the tests of this file, with its own data folder.
tw::testing::HostProcess& host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config().path()}});
  return h;
}

Answer ok(std::string body) { return {200, std::move(body)}; }
Answer error(std::string text) { return {400, std::move(text)}; }

// Creation times depend on when the fixture was made: they are compared as a placeholder.
std::string without_created(const std::string& json) {
  return std::regex_replace(json, std::regex(R"("created":(-?\d+|null))"), R"("created":C)");
}

std::vector<std::string> names(const std::string& list_json) {
  std::vector<std::string> out;
  auto parsed = tw::parse_json(list_json);
  if (!parsed || !parsed->contains("entries")) return {"<" + list_json + ">"};
  for (const auto& e : (*parsed)["entries"]) out.push_back(e["name"]);
  return out;
}

class PanelThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host().ready()); }
  Answer list(const std::string& path, const std::string& more = "") {
    return host().call("list_dir", R"({"path":)" + quoted(path) + more + "}");
  }
  TempDir dir_;
};

TEST_F(PanelThroughPageHost, ListDirAnswersTheListingInEveryOrder) {
  const std::string& d = dir_.path();
  stdfs::create_directory(dir_ / "A");
  stdfs::create_directory(dir_ / "b");
  stdfs::create_directory_symlink("b", dir_ / "link-b");
  write_text(dir_ / "a10.txt", std::string(10, 'x'));
  write_text(dir_ / "a2.txt", "xx");
  write_text(dir_ / "A1.log", std::string(30, 'x'));
  write_text(dir_ / "x01", "xx");
  write_text(dir_ / ".hidden", "");
  stdfs::create_symlink("missing-target", dir_ / "dangling");
  ::chmod((dir_ / "a2.txt").c_str(), 0444);
  set_mtime(dir_ / "a2.txt", -1, 998'500'000);  // 1.5 ms before 1970
  set_mtime(dir_ / "dangling", 315'532'800);    // 1980
  set_mtime(dir_ / ".hidden", 631'152'000);     // 1990
  set_mtime(dir_ / "a10.txt", 946'684'800);     // 2000
  set_mtime(dir_ / "x01", 1'262'304'000);       // 2010
  set_mtime(dir_ / "A1.log", 1'577'836'800);    // 2020
  set_mtime(dir_ / "A", 978'307'200);           // 2001
  set_mtime(dir_ / "b", 1'009'843'200);         // 2002

  auto by_name = list(d + "/");
  ASSERT_EQ(by_name.status, 200) << by_name.body;
  auto entry = [](std::string name, bool dir, bool link, bool hidden, bool ro, int size,
                  std::string modified, std::string ext) {
    return R"({"name":")" + name + R"(","isDir":)" + (dir ? "true" : "false") + R"(,"isSymlink":)" +
           (link ? "true" : "false") + R"(,"hidden":)" + (hidden ? "true" : "false") +
           R"(,"system":false,"readonly":)" + (ro ? "true" : "false") + R"(,"size":)" +
           std::to_string(size) + R"(,"modified":)" + modified + R"(,"created":C,"ext":")" + ext +
           R"(","encrypted":false})";
  };
  const std::string expected =
      R"({"path":)" + quoted(d) + R"(,"entries":[)" +
      entry("A", true, false, false, false, 0, "978307200000", "") + "," +
      entry("b", true, false, false, false, 0, "1009843200000", "") + "," +
      entry("link-b", true, true, false, false, 0, "1009843200000", "") + "," +
      entry(".hidden", false, false, true, false, 0, "631152000000", "") + "," +
      entry("A1.log", false, false, false, false, 30, "1577836800000", "log") + "," +
      entry("a2.txt", false, false, false, true, 2, "-1", "txt") + "," +
      entry("a10.txt", false, false, false, false, 10, "946684800000", "txt") + "," +
      entry("dangling", false, true, false, false, 0, "315532800000", "") + "," +
      entry("x01", false, false, false, false, 2, "1262304000000", "") + R"(],"inArchive":false})";
  EXPECT_EQ(without_created(by_name.body), expected);

  using V = std::vector<std::string>;
  const struct {
    std::string args;
    V order;
  } orders[] = {
      {R"(,"sort":"name","desc":true)",
       V{"link-b", "b", "A", "x01", "dangling", "a10.txt", "a2.txt", "A1.log", ".hidden"}},
      {R"(,"sort":"ext")",
       V{"A", "b", "link-b", ".hidden", "dangling", "x01", "A1.log", "a2.txt", "a10.txt"}},
      {R"(,"sort":"size")",
       V{"A", "b", "link-b", ".hidden", "dangling", "a2.txt", "x01", "a10.txt", "A1.log"}},
      {R"(,"sort":"size","desc":true,"panel":"1:0","req":3)",
       V{"link-b", "b", "A", "A1.log", "a10.txt", "x01", "a2.txt", "dangling", ".hidden"}},
      {R"(,"sort":"modified")",
       V{"A", "b", "link-b", "a2.txt", "dangling", ".hidden", "a10.txt", "x01", "A1.log"}},
      {R"(,"sort":"modified","desc":true)",
       V{"link-b", "b", "A", "A1.log", "x01", "a10.txt", ".hidden", "dangling", "a2.txt"}},
  };
  for (const auto& o : orders) EXPECT_EQ(names(list(d, o.args).body), o.order) << o.args;

  EXPECT_EQ(list(dir_ / "b"),
            ok(R"({"path":)" + quoted(dir_ / "b") + R"(,"entries":[],"inArchive":false})"));
  EXPECT_EQ(list(dir_ / "nothing"), error("找不到路徑: " + (dir_ / "nothing")));
  EXPECT_EQ(list(dir_ / "x01"), error("不是資料夾: " + (dir_ / "x01")));
  EXPECT_EQ(list(dir_ / "dangling"), error("找不到路徑: " + (dir_ / "dangling")));
  EXPECT_EQ(list(d, R"(,"sort":"date")").body,
            "invalid args `sort` for command `list_dir`: unknown variant, expected one of "
            "`name`, `ext`, `size`, `modified`");
  EXPECT_EQ(list("ftp://127.0.0.1:1/home"), error(kUnreachable));
  // A file that is no archive says so when it is opened as one.
  EXPECT_EQ(list(dir_ / "x01>/inner"), error("Not a zip archive"));
}

// A listing of many files takes long enough to be stopped while it reads.
std::string big_folder(const TempDir& dir, int files) {
  const std::string folder = dir / "big";
  stdfs::create_directory(folder);
  for (int i = 0; i < files; ++i)
    ::close(::creat((folder + "/f" + std::to_string(i)).c_str(), 0644));
  return folder;
}

TEST_F(PanelThroughPageHost, ListingsAreCancelled) {
  const std::string big = big_folder(dir_, 20'000);
  const std::string small = dir_ / "small";
  stdfs::create_directory(small);

  // cancel_list stops the panel's running listing: it answers true once the listing is there.
  bool cancelled = false;
  for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
    auto running =
        host().call_async("list_dir", R"({"path":)" + quoted(big) + R"(,"panel":"0:1","req":)" +
                                          std::to_string(attempt) + "}");
    while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (host().call("cancel_list", R"({"panel":"0:1"})").body == "true") {
        EXPECT_EQ(running.get(), error("tw:cancelled"));
        cancelled = true;
        break;
      }
    }
  }
  EXPECT_TRUE(cancelled) << "no listing was still running when cancel_list came";

  // A newer listing of the same panel cancels the older one, which still answers cancelled.
  bool replaced = false;
  for (int attempt = 0; attempt < 10 && !replaced; ++attempt) {
    const std::string req = std::to_string(2 * attempt + 100);
    auto older = host().call_async(
        "list_dir", R"({"path":)" + quoted(big) + R"(,"panel":"0:2","req":)" + req + "}");
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + attempt));
    auto newer = host().call(
        "list_dir", R"({"path":)" + quoted(small) + R"(,"panel":"0:2","req":)" + req + "1}");
    auto first = older.get();
    if (first == error("tw:cancelled")) {
      EXPECT_EQ(newer.status, 200) << newer.body;
      replaced = true;
    }
  }
  EXPECT_TRUE(replaced) << "the newer listing never overlapped the older one";
  // Listings that ended leave no registration behind.
  EXPECT_EQ(host().call("cancel_list", R"({"panel":"0:2"})"), ok("false"));
}

TEST_F(PanelThroughPageHost, ItemCommands) {
  write_text(dir_ / "readme.txt", "r");
  write_text(dir_ / "keep.txt", "k");
  // Existing items whose names the name rules refuse for new items stay usable.
  write_text(dir_ / "CON", "c");
  write_text(dir_ / "a:b", "ab");

  set_mtime(dir_ / "CON", 1'700'000'000, 123'456'789);
  auto stat = host().call("stat_path", R"({"path":)" + quoted(dir_ / "CON") + "}");
  EXPECT_EQ(without_created(stat.body),
            R"({"name":"CON","isDir":false,"isSymlink":false,"hidden":false,"system":false,)"
            R"("readonly":false,"size":1,"modified":1700000000123,"created":C,"ext":"",)"
            R"("encrypted":false})");
  EXPECT_EQ(host().call("stat_path", R"({"path":)" + quoted(dir_ / "none") + "}"),
            error("No such file or directory (os error 2)"));
  EXPECT_EQ(names(R"({"entries":)" +
                  host()
                      .call("stat_entries", R"({"paths":[)" + quoted(dir_ / "a:b") + "," +
                                                quoted(dir_ / "none") + "]}")
                      .body +
                  "}"),
            std::vector<std::string>{"a:b"});

  auto rename = [&](const std::string& from, const std::string& to) {
    return host().call("rename_one",
                       R"({"path":)" + quoted(dir_ / from) + R"(,"newName":)" + quoted(to) + "}");
  };
  EXPECT_EQ(rename("a:b", "ab.txt"), ok(quoted(dir_ / "ab.txt")));
  EXPECT_EQ(rename("CON", "con2"), ok(quoted(dir_ / "con2")));
  EXPECT_EQ(rename("readme.txt", "README.txt"), ok(quoted(dir_ / "README.txt")));
  EXPECT_EQ(rename("README.txt", "keep.txt"), error("已有同名項目"));
  EXPECT_EQ(rename("README.txt", "x:y"), error("含有不能用的字元 < > : \" / \\ | ? *"));
  EXPECT_EQ(rename("README.txt", "nul.txt"), error("是 Windows 保留名稱"));
  EXPECT_EQ(read_text(dir_ / "keep.txt"), "k");
  EXPECT_EQ(read_text(dir_ / "README.txt"), "r");

  auto make_dir = [&](const std::string& p) {
    return host().call("make_dir", R"({"path":)" + quoted(p) + "}");
  };
  EXPECT_EQ(make_dir(dir_ / "n1/n2/n3"), ok("null"));
  EXPECT_TRUE(stdfs::is_directory(dir_ / "n1/n2/n3"));
  EXPECT_EQ(make_dir(dir_ / "n1/n2"), error("已有同名項目"));
  EXPECT_EQ(make_dir(dir_ / "n1/COM1"), error("是 Windows 保留名稱"));
  EXPECT_EQ(make_dir(dir_ / "n1/trailing."), error("結尾不能是空白或句點"));
  // The name rules answer before the system would: a name longer than 255 bytes.
  EXPECT_EQ(make_dir(dir_ / ("n1/" + std::string(256, 'a'))), error("名稱超過 255 字元"));
  EXPECT_EQ(
      host().call("make_dirs",
                  R"({"base":)" + quoted(dir_ / "n1") + R"(,"names":["m","n2","p?"]})"),
      ok(R"({"created":1,"existed":["n2"],"failed":["p?: 含有不能用的字元 < > : \" / \\ | ? *"]})"));
  EXPECT_EQ(make_dir("ftp://127.0.0.1:1/x"), error(kUnreachable));
  EXPECT_EQ(host().call("rename_one", R"({"path":"ftp://127.0.0.1:1/x","newName":"y"})"),
            error(kUnreachable));

  stdfs::create_directories(dir_ / "dest/keep.txt");
  EXPECT_EQ(host().call("check_conflicts", R"({"sources":[)" + quoted(dir_ / "keep.txt") + "," +
                                               quoted(dir_ / "ab.txt") + R"(],"dest":)" +
                                               quoted(dir_ / "dest") + "}"),
            ok(R"(["keep.txt"])"));
  EXPECT_EQ(host().call("check_conflicts", R"({"sources":[)" + quoted(dir_ / "keep.txt") +
                                               R"(],"dest":"ftp://127.0.0.1:1/d"})"),
            error(kUnreachable));
  EXPECT_EQ(host().call("check_conflicts", R"({"sources":[)" + quoted(dir_ / "keep.txt") +
                                               R"(],"dest":)" + quoted(dir_ / "x.zip>/d") + "}"),
            error("找不到壓縮檔:" + (dir_ / "x.zip")));
}

TEST_F(PanelThroughPageHost, SaveSettings) {
  const std::string data = config() / "tarnwright";
  const std::string file = data + "/settings.json";
  EXPECT_EQ(host().call("save_settings", R"({"value":"dark"})"), error("設定必須是物件"));
  EXPECT_EQ(host().call("save_settings", R"({"value":{"theme":"dark","remotes":[{"id":1}]}})"),
            ok("null"));
  EXPECT_EQ(read_text(file), "{\n  \"theme\": \"dark\"\n}");

  write_text(file, "[1,2]");
  const std::string copy = file + ".corrupt-" + tw::blake3_hex("[1,2]").substr(0, 12);
  const auto refused =
      error("設定檔無法解讀,已停止寫入以免覆蓋(請檢查 settings.json);原檔已備份為 " + copy);
  EXPECT_EQ(host().call("save_settings", R"({"value":{"a":1}})"), refused);
  write_text(copy, "other bytes");
  EXPECT_EQ(host().call("save_settings", R"({"value":{"a":1}})"), refused);
  EXPECT_EQ(read_text(copy), "other bytes") << "the copy set aside is never overwritten";
  EXPECT_EQ(read_text(file), "[1,2]");
}

}  // namespace

namespace {

constexpr std::string_view kSettingsFolderText =
    "這是 Tarnwright Desk 的設定資料夾,為了保護設定與連線資料,不能在這裡複製、移動、刪除、重新命名"
    "或儲存檔案。要改設定請用 Tarnwright Desk 的設定視窗。";

bool exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(PanelThroughPageHost, TheSettingsFolderCannotBeReachedThroughALink) {
  const std::string data = config() / "tarnwright";
  stdfs::create_directories(data);
  write_text(data + "/settings.json", "{}");
  stdfs::create_directories(data + "/sub");
  ASSERT_EQ(::symlink((data + "/sub").c_str(), (dir_ / "lnk").c_str()), 0);
  const Answer refused = error(std::string(kSettingsFolderText));

  // The kernel applies ".." after following the link: these paths name the data folder's items.
  EXPECT_EQ(host().call("rename_one", R"({"path":)" + quoted(dir_ / "lnk/../settings.json") +
                                          R"(,"newName":"stolen.json"})"),
            refused);
  EXPECT_EQ(
      host().call("rename_one", R"({"path":)" + quoted(dir_ / "lnk/x") + R"(,"newName":"y"})"),
      refused);
  EXPECT_EQ(host().call("make_dir", R"({"path":)" + quoted(dir_ / "lnk/../x") + "}"), refused);
  EXPECT_EQ(host().call("make_dir", R"({"path":)" + quoted(dir_ / "lnk/new") + "}"), refused);
  EXPECT_EQ(host().call("make_dirs", R"({"base":)" + quoted(dir_ / "lnk") + R"(,"names":["x"]})"),
            refused);
  EXPECT_TRUE(exists_nofollow(data + "/settings.json"));
  EXPECT_FALSE(exists_nofollow(data + "/stolen.json"));
  EXPECT_FALSE(exists_nofollow(data + "/x"));
  EXPECT_FALSE(exists_nofollow(data + "/sub/x"));
  EXPECT_FALSE(exists_nofollow(data + "/sub/new"));

  // The link itself lies outside: renaming it leaves the data folder alone.
  EXPECT_EQ(
      host().call("rename_one", R"({"path":)" + quoted(dir_ / "lnk") + R"(,"newName":"lnk2"})"),
      ok(quoted(dir_ / "lnk2")));
  EXPECT_TRUE(stdfs::is_directory(data + "/sub"));
}

TEST_F(PanelThroughPageHost, MakeDirCreatesExactlyTheFolderItNames) {
  // A name that does not exist and ".." after it: only the folder named in the end is made.
  EXPECT_EQ(host().call("make_dir", R"({"path":)" + quoted(dir_ / "x/../y") + "}"), ok("null"));
  EXPECT_TRUE(stdfs::is_directory(dir_ / "y"));
  EXPECT_FALSE(exists_nofollow(dir_ / "x"));

  // Racing creations of one new folder: exactly one succeeds, the others meet its namesake.
  for (int round = 0; round < 10; ++round) {
    const std::string target = dir_ / ("race" + std::to_string(round) + "/leaf");
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < 4; ++i)
      calls.push_back(host().call_async("make_dir", R"({"path":)" + quoted(target) + "}"));
    int made = 0, namesakes = 0;
    for (auto& c : calls) {
      const Answer a = c.get();
      if (a == ok("null")) ++made;
      if (a == error("已有同名項目")) ++namesakes;
    }
    EXPECT_EQ(made, 1) << target;
    EXPECT_EQ(namesakes, 3) << target;
  }
}

TEST_F(PanelThroughPageHost, RenamesOfOddNamesAndConcurrentCaseChanges) {
  // A backslash is an ordinary character of a name here, not a separator.
  write_text(dir_ / "a\\b", "ab");
  EXPECT_EQ(host().call("rename_one", R"({"path":)" + quoted(dir_ / "a\\b") + R"(,"newName":"c"})"),
            ok(quoted(dir_ / "c")));
  EXPECT_EQ(read_text(dir_ / "c"), "ab");
  EXPECT_FALSE(exists_nofollow(dir_ / "a\\c"));

  // Case-only renames in one folder at once each pass through a temporary name of their own.
  constexpr int kItems = 8;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < kItems; ++i) {
      const std::string from = round % 2 ? "ITEM" : "item";
      const std::string to = round % 2 ? "item" : "ITEM";
      if (round == 0) write_text(dir_ / (from + std::to_string(i)), std::to_string(i));
      calls.push_back(host().call_async(
          "rename_one", R"({"path":)" + quoted(dir_ / (from + std::to_string(i))) +
                            R"(,"newName":)" + quoted(to + std::to_string(i)) + "}"));
    }
    for (int i = 0; i < kItems; ++i) {
      const std::string to = (round % 2 ? "item" : "ITEM") + std::to_string(i);
      EXPECT_EQ(calls[i].get(), ok(quoted(dir_ / to))) << "round " << round;
      EXPECT_EQ(read_text(dir_ / to), std::to_string(i));
    }
  }
  for (const auto& e : stdfs::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tw-tmp")) << e.path();
}

TEST_F(PanelThroughPageHost, SettingsAndTheDataFolderAreTheUsersAlone) {
  const std::string data = config() / "tarnwright";
  stdfs::remove(data + "/settings.json");
  ASSERT_EQ(host().call("save_settings", R"({"value":{"theme":"light"}})"), ok("null"));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/settings.json"), 0600u);
  // A file that was open to others before is private after the next save.
  ::chmod((data + "/settings.json").c_str(), 0644);
  ::chmod(data.c_str(), 0755);
  ASSERT_EQ(host().call("save_settings", R"({"value":{"theme":"dark"}})"), ok("null"));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/settings.json"), 0600u);
  // The language choice files are written the same way.
  ASSERT_EQ(host().call("set_lang", R"({"lang":"en"})").status, 200);
  ASSERT_EQ(host().call("set_lang_pref", R"({"pref":"en"})").status, 200);
  for (const char* name : {"lang.txt", "lang-pref.txt"}) {
    ASSERT_TRUE(exists_nofollow(data + "/" + name)) << name;
    EXPECT_EQ(mode_of(data + "/" + name), 0600u) << name;
  }
}

}  // namespace

namespace {

// The log folder is shown only when it is a real folder: what is in its place decides the answer,
// and nothing goes to the desktop's opener.
TEST(OperationLogFolderThroughPageHost, AnswersForWhatStandsInItsPlace) {
  TempDir config;
  tw::testing::HostProcess h(TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config.path()}});
  ASSERT_TRUE(h.ready()) << h.line();
  const std::string logs = config / "tarnwright/logs";
  // The log's writer makes the folder once at its start; the cases begin after that, so none of
  // them has the folder made again under it.
  for (int i = 0; i < 500 && !stdfs::exists(logs + "/operations.lock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TempDir elsewhere;
  const struct {
    std::string what;
    std::function<void()> make;
    Answer answer;
  } cases[] = {
      {"missing", [&] { stdfs::remove_all(logs); },
       error("No such file or directory (os error 2)")},
      {"a file", [&] { write_text(logs, "x"); }, error("日誌資料夾無法使用")},
      {"a link to a folder", [&] { stdfs::create_directory_symlink(elsewhere.path(), logs); },
       error("日誌資料夾無法使用")},
  };
  for (const auto& c : cases) {
    stdfs::create_directories(config / "tarnwright");
    stdfs::remove_all(logs);
    c.make();
    EXPECT_EQ(h.call("operation_log_open", "{}"), c.answer) << c.what;
  }
}

}  // namespace
