// The batch rename as a page drives it through the loopback page host: rows previewed from
// rules, checked, applied on a real folder tree, recorded once in the undo journal and taken
// back by the journal's undo; rows a page could forge are refused before anything moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/undo/test_tree.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

namespace stdfs = std::filesystem;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::TempDir;
using tw::undo::testing::tree_listing;

// A page host with a data folder of its own, and a folder of items to rename.
class RenameThroughPageHost : public ::testing::Test {
 protected:
  RenameThroughPageHost()
      : host_(TW_PAGEHOST_BIN, std::vector<std::string>{},
              std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_.path()},
                                                 {"XDG_DATA_HOME", data_home_.path()}}) {
    tw::testing::write_text(dir_ / "a.txt", "alpha");
    tw::testing::write_text(dir_ / "b.txt", "bravo");
    stdfs::create_directory(dir_ / "sub");
    tw::testing::write_text(dir_ / "sub/c.txt", "charlie");
    tw::testing::write_text(dir_ / "keep.txt", "kept");
  }
  json ok(const std::string& command, const std::string& body) {
    auto answer = host_.call(command, body);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }
  static json row(const std::string& path, const std::string& old_name,
                  const std::string& new_name) {
    return {{"path", path},
            {"oldName", old_name},
            {"newName", new_name},
            {"status", "ok"},
            {"message", ""}};
  }

  TempDir config_, data_home_, dir_;
  HostProcess host_;
};

TEST_F(RenameThroughPageHost, PreviewCheckApplyAndUndoRestoreTheTreeExactly) {
  ASSERT_TRUE(host_.ready()) << host_.line();
  const auto before = tree_listing(dir_.path());

  const json inputs = {{{"path", dir_ / "a.txt"}},
                       {{"path", dir_ / "b.txt"}},
                       {{"path", dir_ / "sub"}, {"isDir", true}}};
  const json rules = {{"nameMask", "photo_[C]"}, {"counter", {{"start", 7}, {"digits", 3}}}};
  const json preview = ok("rename_preview", json{{"inputs", inputs}, {"rules", rules}}.dump());
  const json expected = {row(dir_ / "a.txt", "a.txt", "photo_007.txt"),
                         row(dir_ / "b.txt", "b.txt", "photo_008.txt"),
                         row(dir_ / "sub", "sub", "photo_009")};
  EXPECT_EQ(preview, expected);
  EXPECT_EQ(tree_listing(dir_.path()), before) << "a preview moves nothing";

  const json checked = ok("rename_check", json{{"items", preview}}.dump());
  EXPECT_EQ(checked, expected);
  EXPECT_EQ(ok("rename_apply", json{{"items", checked}}.dump()), 3);

  EXPECT_EQ(tw::testing::read_text(dir_ / "photo_007.txt"), "alpha");
  EXPECT_EQ(tw::testing::read_text(dir_ / "photo_008.txt"), "bravo");
  EXPECT_EQ(tw::testing::read_text(dir_ / "photo_009/c.txt"), "charlie");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"keep.txt", "photo_007.txt", "photo_008.txt", "photo_009"}));

  // One record for the whole batch, naming every pair.
  const json listed = ok("journal_list", "{}");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["label"], "批次重新命名 3 個項目");
  EXPECT_EQ(listed[0]["action"]["kind"], "rename");
  EXPECT_EQ(listed[0]["action"]["pairs"],
            json::array({json::array({dir_ / "a.txt", dir_ / "photo_007.txt"}),
                         json::array({dir_ / "b.txt", dir_ / "photo_008.txt"}),
                         json::array({dir_ / "sub", dir_ / "photo_009"})}));

  const auto id = listed[0]["id"].get<std::uint64_t>();
  auto undone = host_.call("journal_undo", R"({"id":)" + std::to_string(id) + "}");
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(tree_listing(dir_.path()), before);
  EXPECT_EQ(ok("journal_list", "{}"), json::array());
}

// A page's rows are not trusted: a row that would move an item out of its folder, or that names
// an item by another name than its own, stops the whole batch before the first rename.
TEST_F(RenameThroughPageHost, ForgedRowsAreRefusedWithNothingMoved) {
  ASSERT_TRUE(host_.ready()) << host_.line();
  const auto before = tree_listing(dir_.path());
  const std::string bad_character = "含有不能用的字元 < > : \" / \\ | ? *";
  const struct {
    json forged;
    std::string text;
  } cases[] = {
      {row(dir_ / "b.txt", "b.txt", "../b.txt"), "../b.txt: " + bad_character},
      {row(dir_ / "b.txt", "b.txt", "sub/b.txt"), "sub/b.txt: " + bad_character},
      {row(dir_ / "b.txt", "keep.txt", "x.txt"), "「keep.txt」不是這個項目目前的名稱"},
      {row(dir_ / "sub/c.txt", "sub/c.txt", "x.txt"), "「sub/c.txt」不是這個項目目前的名稱"},
      {row(dir_ / "sub", "", "x"), "「」不是這個項目目前的名稱"},
  };
  for (const auto& c : cases) {
    // A good row goes first: it must not be carried out either.
    const json items = {row(dir_ / "a.txt", "a.txt", "renamed.txt"), c.forged};
    EXPECT_EQ(host_.call("rename_apply", json{{"items", items}}.dump()),
              (HostProcess::Answer{400, c.text}))
        << c.forged.dump();
    EXPECT_EQ(tree_listing(dir_.path()), before) << c.forged.dump();
  }
  EXPECT_EQ(ok("journal_list", "{}"), json::array());
}

}  // namespace
