#include "app/editor/text_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/compose.h"
#include "app/editor/frame.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/textlist/text_save.h"
#include "platform/linux/test_dirs.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using tw::testing::write_text;

// What a save writes beside the file before it takes the file's place.
bool is_scratch(const fsys::path& entry) {
  const std::string name = entry.filename().string();
  return name.starts_with(".tmp");
}

class TextDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    fsys::create_directories(dir_.path() + "/config");
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    entry_ = compose_entry(Program::twedit, host_);
    ASSERT_TRUE(compose_start(Program::twedit, StartScope::kPageHost, host_, entry_->states(), {}));
  }
  void TearDown() override {
    entry_.reset();
    unsetenv("XDG_CONFIG_HOME");
  }

  std::string file(std::string_view name) const { return dir_.path() + "/" + std::string(name); }

  shell::WireResponse call(std::string command, const ojson& args) {
    return call_entry(*entry_, std::move(command), args.dump());
  }
  json open(const std::string& path) {
    auto r = call("ed_open", ojson{{"path", path}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // Saves `text` over what `opened` describes, with its encoding unless given.
  shell::WireResponse save(const json& opened, const std::string& text,
                           std::optional<std::string> encoding = std::nullopt,
                           std::optional<bool> backup = std::nullopt, std::string eol = "lf") {
    ojson args{{"path", opened["path"]},
               {"text", text},
               {"encoding", encoding ? *encoding : opened["encoding"].get<std::string>()},
               {"eol", eol},
               {"expectMtime", opened["mtime"]},
               {"expectVersion", opened["version"]}};
    if (backup) args["backup"] = *backup;
    return call("ed_save", args);
  }

  tw::testing::TempDir dir_;
  app::testing::RecordingHost host_;
  std::unique_ptr<GatedEntry> entry_;
};

// Files of each encoding the page offers, made by iconv: opened with the encoding found and
// saved back unchanged, they come out byte for byte as they were.
TEST_F(TextDocuments, SavingAnOpenedFileBackGivesItsBytesBack) {
  const std::string han =
      "中文編輯器的測試檔案，這一行是繁體中文。\n我們在這裡寫下許多文字，讓偵測更準確。\n";
  const std::string hans =
      "这是简体中文的测试文件，我们在这里写下很多文字。\n编码检测需要足够的内容，价格是五€。\n";
  const std::string kana = "これは日本語のテキストファイルです。文字コードの判定をします。\n";
  const std::string latin = "Café déjà vu: naïve façade, señor, Müller und Söhne. Prix: 5€.\n";
  struct Case {
    std::string name;
    std::string text;   // UTF-8
    std::string iconv;  // iconv's name of the file's encoding
    std::string bom;    // written before the text, in the file's encoding
    std::string label;  // what the open reports
  } cases[] = {
      {"utf8.txt", han, "UTF-8", "", "UTF-8"},
      {"utf8bom.txt", han, "UTF-8", "\xEF\xBB\xBF", "UTF-8 BOM"},
      {"utf16le.txt", han, "UTF-16LE", "\xFF\xFE", "UTF-16 LE"},
      {"utf16be.txt", han, "UTF-16BE", "\xFE\xFF", "UTF-16 BE"},
      {"big5.txt", han + han, "BIG5", "", "Big5"},
      {"gbk.txt", hans + hans, "GBK", "", "GBK"},
      {"sjis.txt", kana + kana + kana, "SHIFT_JIS", "", "Shift_JIS"},
      {"cp1252.txt", latin + latin, "WINDOWS-1252", "", "windows-1252"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string utf8 = file(c.name + ".utf8"), path = file(c.name);
    write_text(utf8, c.text);
    const std::string cmd =
        "iconv -f UTF-8 -t " + c.iconv + " '" + utf8 + "' > '" + path + ".body'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    write_text(path, c.bom + read_bytes(path + ".body"));
    const std::string original = read_bytes(path);
    write_text(path + ".orig", original);

    json opened = open(path);
    EXPECT_EQ(opened["encoding"], c.label);
    EXPECT_EQ(opened["loss"], nullptr);
    EXPECT_EQ(opened["text"], c.text);
    auto saved = save(opened, opened["text"].get<std::string>());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(std::system(("cmp -s '" + path + "' '" + path + ".orig'").c_str()), 0);
    EXPECT_EQ(json::parse(saved.body)["size"], original.size());
  }
}

TEST_F(TextDocuments, MixedLineEndsAskBeforeTheSaveMakesThemOne) {
  const std::string path = file("mixed.txt");
  write_text(path, "a\r\nb\nc\r\n");
  json opened = open(path);
  EXPECT_EQ(opened["loss"], "eol");

  auto asked = save(opened, "a\nb\nc\n");
  EXPECT_EQ(asked.body, "LOSSY:eol:8");
  EXPECT_EQ(read_bytes(path), "a\r\nb\nc\r\n");

  // With the user's answer the old file goes into a ZIP archive beside it first.
  auto saved = save(opened, "a\r\nb\nc\r\n", std::nullopt, true, "crlf");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(read_bytes(path), "a\r\nb\r\nc\r\n");
  const std::string archive = json::parse(saved.body)["backup"];
  EXPECT_EQ(archive.rfind(path + ".backup-", 0), 0u) << archive;
  EXPECT_EQ(std::system(("unzip -tq '" + archive + "' >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("unzip -p '" + archive + "' mixed.txt > '" + path + ".old'").c_str()), 0);
  EXPECT_EQ(read_bytes(path + ".old"), "a\r\nb\nc\r\n");
}

TEST_F(TextDocuments, AnotherWriterSinceTheOpenIsAConflict) {
  const std::string path = file("shared.txt");
  struct Case {
    std::string name;
    std::function<void()> other_writer;
  } cases[] = {
      {"new content, new time",
       [&] {
         write_text(path, "theirs\n");
         struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
      // A new file of the same size and time put in its place: only its version tells.
      {"new inode, same size and time",
       [&] {
         struct stat st {};
         ::stat(path.c_str(), &st);
         write_text(path + ".new", "mine!\n");
         struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         ::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0);
         fsys::rename(path + ".new", path);
       }},
      {"deleted", [&] { fsys::remove(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, "mine\n\n");
    json opened = open(path);
    c.other_writer();
    const std::string before = fsys::exists(path) ? read_bytes(path) : "";
    EXPECT_EQ(save(opened, "edited\n").body, kChangedText);
    EXPECT_EQ(fsys::exists(path) ? read_bytes(path) : "", before);
    // The refused save leaves neither its temporary file nor an undo copy behind.
    for (const auto& e : fsys::directory_iterator(dir_.path()))
      EXPECT_FALSE(is_scratch(e.path())) << e.path();
    const std::string copies = dir_.path() + "/config/tarnwright/save-backups";
    if (fsys::exists(copies)) {
      EXPECT_TRUE(fsys::is_empty(copies));
    }
  }
  // A save under a new name (no expected time or version) creates the file.
  json fresh = {
      {"path", file("fresh.txt")}, {"encoding", "UTF-8"}, {"mtime", 0}, {"version", nullptr}};
  const auto created = save(fresh, "new\n");
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(read_bytes(file("fresh.txt")), "new\n");
  // The answer's keys in their order; no ZIP backup is a null one.
  const auto answer = ojson::parse(created.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "mtime", "version", "backup"}));
  EXPECT_EQ(answer["backup"], nullptr);
  // The open answer's keys in their order too.
  const auto opened = ojson::parse(call("ed_open", ojson{{"path", file("fresh.txt")}}).body);
  keys.clear();
  for (const auto& [key, value] : opened.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "text", "size", "version", "encoding", "tooBig",
                                            "binary", "readonly", "mtime", "loss"}));
  // Saved over, the old content is kept for the undo journal.
  ASSERT_EQ(save(open(file("fresh.txt")), "newer\n").status, 200);
  EXPECT_FALSE(fsys::is_empty(dir_.path() + "/config/tarnwright/save-backups"));
  EXPECT_NE(read_bytes(dir_.path() + "/config/tarnwright/journal.json").find(kTextSaveLabel),
            std::string::npos);
}

TEST_F(TextDocuments, ASaveThroughALinkWritesItsTargetAndKeepsItsMode) {
  const std::string target = file("real.txt"), link = file("link.txt");
  write_text(target, "old\n");
  fsys::permissions(target, fsys::perms(0640));
  fsys::create_symlink(target, link);
  json opened = open(link);
  ASSERT_EQ(save(opened, "new\n").status, 200);
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_EQ(read_bytes(target), "new\n");
  EXPECT_EQ(fsys::status(target).permissions() & fsys::perms::all, fsys::perms(0640));
  // A link to a file not made yet: the save makes the file, the link stays.
  const std::string later = file("later.txt"), dangling = file("dangling.txt");
  fsys::create_symlink(later, dangling);
  json fresh = {{"path", dangling}, {"encoding", "UTF-8"}, {"mtime", 0}, {"version", nullptr}};
  ASSERT_EQ(save(fresh, "made\n").status, 200);
  EXPECT_TRUE(fsys::is_symlink(dangling));
  EXPECT_EQ(read_bytes(later), "made\n");
  // No temporary file is left beside it.
  for (const auto& e : fsys::directory_iterator(dir_.path()))
    EXPECT_FALSE(is_scratch(e.path())) << e.path();
}

// A full file system while the text is written: the save fails, the file stays as it was, and
// neither the temporary file nor the undo copy stays behind. The body is called on this thread:
// the file system is mounted for this thread alone.
TEST_F(TextDocuments, AFullFileSystemLeavesTheFileAsItWas) {
  const std::string disk = file("disk");
  fsys::create_directory(disk);
  if (auto why = tw::testing::mount_tmpfs(disk)) GTEST_SKIP() << *why;
  tw::testing::Unmount unmount{disk};
  const std::string path = disk + "/doc.txt";
  write_text(path, "old\n");
  const std::string copies = file("copies");
  TextSave save;
  save.path = path;
  save.text = std::string(8 << 20, 'x');
  save.encoding = "UTF-8";
  save.eol = "lf";
  save.backups_folder = copies;
  bool existed = false;
  const auto done = write_text_document(save, existed);
  ASSERT_FALSE(done);
  EXPECT_TRUE(existed);
  EXPECT_EQ(read_bytes(path), "old\n");
  for (const auto& e : fsys::directory_iterator(disk))
    EXPECT_FALSE(is_scratch(e.path())) << e.path();
  if (fsys::exists(copies)) {
    EXPECT_TRUE(fsys::is_empty(copies));
  }
}

TEST_F(TextDocuments, RefusalsLeaveTheFileAsItWas) {
  const std::string path = file("doc.txt");
  write_text(path, "plain\n");
  json opened = open(path);
  EXPECT_EQ(save(opened, "你\n", "windows-1252").body, textlist::unmappable_text("windows-1252"));
  EXPECT_EQ(save(opened, "x\n", "utf-7").body, textlist::unsupported_encoding_text("utf-7"));
  // The time the page saw must be a whole number: a fraction or null is an argument error.
  for (const ojson& mtime : {ojson(1.5), ojson(nullptr)}) {
    auto refused = call("ed_save", ojson{{"path", path},
                                         {"text", "x\n"},
                                         {"encoding", "UTF-8"},
                                         {"eol", "lf"},
                                         {"expectMtime", mtime}});
    EXPECT_NE(refused.status, 200) << mtime.dump();
  }
  fsys::permissions(path, fsys::perms(0444));
  EXPECT_EQ(save(opened, "x\n").body, kReadOnlyText);
  EXPECT_EQ(read_bytes(path), "plain\n");
  EXPECT_EQ(call("ed_open", ojson{{"path", dir_.path()}}).body, kIsFolderText);
}

TEST_F(TextDocuments, BinaryAndLargeFilesOpenWithoutText) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t size;  // grown to this size with zero bytes past `bytes` when larger
    bool binary, too_big;
  } cases[] = {
      {"nul.bin", std::string("ab\0cd", 5), 5, true, false},
      // A zero byte past the first 8 KiB does not make a file binary.
      {"late.txt", std::string(8192, 'a') + std::string(1, '\0'), 8193, false, false},
      {"utf16.txt",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       6, false, false},
      {"limit.txt", std::string(kTextOpenLimit, 'a'), kTextOpenLimit, false, false},
      {"big.txt", "a", kTextOpenLimit + 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(c.name), c.bytes);
    if (c.size > c.bytes.size()) fsys::resize_file(file(c.name), c.size);
    json opened = open(file(c.name));
    EXPECT_EQ(opened["binary"], c.binary);
    EXPECT_EQ(opened["tooBig"], c.too_big);
    EXPECT_EQ(opened["size"], c.size);
    if (c.binary || c.too_big) {
      EXPECT_EQ(opened["text"], "");
      EXPECT_EQ(opened["loss"], nullptr);
    }
  }
}

}  // namespace
}  // namespace tw::app::editor
