// The jobs that change an archive, driven through their commands on real zips: the refusals made
// before anything is touched, the results and undo records of deletes, edits and additions, and
// the sources of a move into an archive.
#include "app/cmds/archive_change_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/cmds/job_guards.h"
#include "app/cmds/transfer_jobs.h"
#include "app/testing/job_harness.h"
#include "core/archive/change_plan.h"
#include "core/archive/modify.h"
#include "core/archive/zip_write.h"
#include "core/journal/journal.h"
#include "core/settings/data_dir.h"
#include "core/undo/engine.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using tw::testing::write_text;

TEST(ArchivePaths, SplitIntoTheArchiveFileAndTheInnerPath) {
  struct Case {
    std::string text;
    std::optional<ArchiveLocation> split;
  } cases[] = {
      {"/d/a.zip>/docs/sub/", ArchiveLocation{"/d/a.zip", "docs/sub"}},
      {"/d/a.zip>", ArchiveLocation{"/d/a.zip", ""}},
      // An archive inside another is no file of this computer: the whole chain names it, and
      // the change refuses it as an archive it cannot find.
      {"/d/a.zip>/x.zip>/y/", ArchiveLocation{"/d/a.zip>/x.zip", "y"}},
      {R"(C:\a.zip>docs)", ArchiveLocation{R"(C:\a.zip>docs)", ""}},
      {"/d/a.zip", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_archive_path(fs::Place::parse(c.text)), c.split) << c.text;

  EXPECT_EQ(archive_member_split(fs::Place::parse(" sftp://h/d/a.zip>/x")).error().message,
            kRemoteRefusalText);
  EXPECT_EQ(archive_member_split(fs::Place::parse("/d/plain")).error().message, kNotInArchiveText);
  EXPECT_EQ(*archive_member_split(fs::Place::parse(R"(/d/a.zip>\e\)")),
            (ArchiveLocation{"/d/a.zip", "e"}));
}

class ArchiveChangeJobs : public testing::JobCommandTest {
 protected:
  ArchiveChangeJobs() {
    rows_ = archive_change_command_rows();
    for (auto& row : transfer_job_command_rows()) rows_.push_back(std::move(row));
  }
  void SetUp() override { ASSERT_TRUE(data_home_.ok() && work_.ok()); }

  std::string at(std::string_view name) const { return work_ / name; }
  // A zip of the named files (each holding its own name) made in a scratch folder.
  std::string make_zip(std::string_view name, const std::vector<std::string>& members) {
    const std::string folder = at("zip-src");
    std::vector<std::string> sources;
    for (const auto& m : members) {
      stdfs::create_directories(stdfs::path(folder + "/" + m).parent_path());
      write_text(folder + "/" + m, m);
      sources.push_back(folder + "/" + m.substr(0, m.find('/')));
    }
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    const std::string zip = at(name);
    EXPECT_TRUE(archive::create_zip_archive(sources, zip, std::nullopt, {}));
    stdfs::remove_all(folder);
    return zip;
  }
  std::vector<std::string> members(const std::string& zip) const {
    auto listed = archive::list_local_archive(zip, {}, CancelToken());
    std::vector<std::string> out;
    if (!listed) return out;
    for (const auto& e : *listed) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<journal::Record> journal() const {
    auto read = journal::journal_read(journal::journal_path(settings::app_data_dir()));
    return read ? read->records : std::vector<journal::Record>{};
  }
  json run(const std::string& command, const json& args) {
    return run_command(rows_, command, args);
  }
  json edit(const std::string& path, const std::string& op, const std::string& name) {
    return run("run_archive_edit", {{"path", path}, {"op", op}, {"name", name}});
  }
  json put(bool move, const std::vector<std::string>& sources, const std::string& dest,
           std::string policy = "skip") {
    return run(move ? "run_move" : "run_copy",
               {{"sources", sources}, {"dest", dest}, {"policy", policy}});
  }

  std::vector<CommandRow> rows_;
  tw::testing::TempDir data_home_;
  tw::testing::ScopedEnv xdg_data_{"XDG_DATA_HOME", data_home_.path().c_str()};
  // Below the data home, so that the home trash takes the sources of a move.
  tw::testing::TempDir work_{data_home_.path()};
};

TEST_F(ArchiveChangeJobs, RefusalsEndTheJobBeforeAnythingIsTouched) {
  const std::string zip = make_zip("a.zip", {"x.txt"});
  const std::string data_zip = settings::app_data_dir() + "/d.zip";
  stdfs::create_directories(settings::app_data_dir());
  write_text(data_zip, "not read");
  write_text(at("local.txt"), "l");
  const std::string settings_refusal(*refuse_settings_item(fs::Place::parse(data_zip)));
  struct Case {
    const char* name;
    json done;
    std::string error;
  } cases[] = {
      {"another op", edit(zip + ">/x.txt", "delete", "y"), std::string(kUnknownArchiveOpText)},
      {"an op in capitals", edit(zip + ">/x.txt", "RENAME", "y"),
       std::string(kUnknownArchiveOpText)},
      {"a remote archive", edit("sftp://h/a.zip>/x", "rename", "y"),
       std::string(kRemoteRefusalText)},
      {"no archive", edit(at("local.txt"), "rename", "y"), std::string(kNotInArchiveText)},
      {"the settings folder", edit(data_zip + ">/x", "mkdir", "y"), settings_refusal},
      {"from a server", put(false, {"sftp://h/a.txt"}, zip + ">/"),
       std::string(kRemoteIntoArchiveText)},
      {"from another archive", put(true, {zip + ">/x.txt"}, data_zip + ">/"),
       std::string(kArchiveToArchiveText)},
      {"copy into the settings folder", put(false, {at("local.txt")}, data_zip + ">/"),
       std::string(*refuse_settings_destination(fs::Place::parse(data_zip)))},
      {"move out of the settings folder", put(true, {data_zip}, zip + ">/"), settings_refusal},
      {"delete in two archives",
       run("run_delete", {{"targets", {zip + ">/x.txt", data_zip + ">/y"}}, {"permanent", false}}),
       std::string(kTwoArchivesText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.done["ok"].get<bool>());
    EXPECT_EQ(c.done["error"], c.error);
  }
  EXPECT_EQ(members(zip), std::vector<std::string>{"x.txt"});
  EXPECT_TRUE(journal().empty());
}

TEST_F(ArchiveChangeJobs, ADeleteIsRecordedAndUndone) {
  const std::string zip = make_zip("a.zip", {"a.txt", "b.txt", "c.txt", "d.txt"});
  json done = run("run_delete", {{"targets", {zip + ">/a.txt", zip + ">/b.txt", zip + ">/c.txt"}},
                                 {"permanent", false}});
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["kind"], "delete");
  const json& data = done["data"];
  EXPECT_EQ(data["removed"], 3);
  EXPECT_EQ(data["changed"], true);
  EXPECT_TRUE(data["backup"].is_string());
  // The keys stand in byte order.
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(members(zip), std::vector<std::string>{"d.txt"});

  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(data["journalId"], records[0].id);
  EXPECT_EQ(records[0].label, "從 a.zip 刪除 3 個項目");
  const auto& rewrite = std::get<journal::act::ArchiveRewrite>(records[0].action.kind);
  EXPECT_EQ(rewrite.archive, zip);
  EXPECT_EQ(rewrite.backup, data["backup"]);

  ASSERT_TRUE(undo::undo_record(records[0].action));
  EXPECT_EQ(members(zip), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));

  // A name the archive does not hold plans nothing: the job fails, nothing is recorded.
  done = run("run_delete", {{"targets", {zip + ">/none.txt"}}, {"permanent", false}});
  EXPECT_EQ(done["error"], "壓縮檔內找不到要刪除的項目");
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(ArchiveChangeJobs, EditsRenameAndMakeFolders) {
  const std::string zip = make_zip("e.zip", {"docs/old.txt", "top.txt"});
  json done = edit(zip + ">/docs/old.txt", "rename", "new.txt");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["kind"], "archive-edit");
  EXPECT_EQ(done["data"]["renamed"], 1);
  done = edit(zip + ">", "mkdir", R"(x\y)");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  done = edit(zip + ">/docs", "mkdir", "z");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  const auto names = members(zip);
  for (const char* want : {"docs/new.txt", "x/y/", "docs/z/", "top.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

  std::vector<std::string> labels;
  for (const auto& r : journal()) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"在 e.zip 內重新命名 old.txt → new.txt",
                                              R"(在 e.zip 內新增資料夾 x\y)",
                                              "在 e.zip 內新增資料夾 z"}));
}

TEST_F(ArchiveChangeJobs, MovedSourcesGoToTheTrashOnlyWhenAllWentIn) {
  const std::string zip = make_zip("m.zip", {"taken.txt"});
  write_text(at("taken.txt"), "mine");
  write_text(at("one.txt"), "1");
  write_text(at("two.txt"), "2");

  // A change that writes nothing makes no backup: counts only, nothing recorded.
  json done = put(false, {at("taken.txt")}, zip + ">/");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["data"]["changed"], false);
  EXPECT_EQ(done["data"]["skipped"], 1);
  EXPECT_FALSE(done["data"].contains("journalId"));
  EXPECT_TRUE(journal().empty());

  // One of two skipped: both sources stay.
  done = put(true, {at("one.txt"), at("taken.txt")}, zip + ">/");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["data"]["warnings"][0], kSourcesKeptText);
  EXPECT_TRUE(stdfs::exists(at("one.txt")));
  EXPECT_TRUE(stdfs::exists(at("taken.txt")));
  auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].label, "加入 1 個項目到 m.zip");
  EXPECT_TRUE(std::holds_alternative<journal::act::ArchiveRewrite>(records[0].action.kind));

  // Both in: the sources go to the trash, recorded after the rewrite.
  done = put(true, {at("two.txt"), at("taken.txt")}, zip + ">/", "overwrite");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_FALSE(stdfs::exists(at("two.txt")));
  EXPECT_FALSE(stdfs::exists(at("taken.txt")));
  records = journal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].label, "移動 2 個項目到 m.zip");
  const auto& steps = std::get<journal::act::Batch>(records[1].action.kind).steps;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<journal::act::ArchiveRewrite>(steps[0].kind));
  EXPECT_EQ(std::get<journal::act::Trash>(steps[1].kind).paths,
            (std::vector<std::string>{at("two.txt"), at("taken.txt")}));
  EXPECT_EQ(members(zip), (std::vector<std::string>{"one.txt", "taken.txt", "two.txt"}));

  // The undo brings the sources back and the archive as it was.
  ASSERT_TRUE(undo::undo_record(records[1].action));
  EXPECT_TRUE(stdfs::exists(at("two.txt")));
  EXPECT_EQ(members(zip), (std::vector<std::string>{"one.txt", "taken.txt"}));
}

TEST_F(ArchiveChangeJobs, ConflictsAreNamesInsideTheArchive) {
  const std::string zip = make_zip("c.zip", {"Docs/X.txt"});
  write_text(at("x.txt"), "x");
  stdfs::create_directories(at("b"));
  write_text(at("b/x.txt"), "x");
  EXPECT_EQ(*archive_put_conflicts(fs::parse_places({at("x.txt"), at("b/x.txt"), at("y.txt")}),
                                   fs::Place::parse(zip + ">/docs")),
            (std::vector<std::string>{"x.txt", "x.txt"}));
  EXPECT_EQ(
      archive_put_conflicts(fs::parse_places({at("x.txt")}), fs::Place::parse("sftp://h/a.zip>/"))
          .error()
          .message,
      kRemoteRefusalText);
}

// The page asks for the conflicts before it confirms a copy into an archive: an archive the copy
// could not write is refused there, with the copy's own text, and stays as it was.
TEST_F(ArchiveChangeJobs, AnArchiveThatCannotBeWrittenIsRefusedAtThePreCheck) {
  write_text(at("secret.txt"), "s");
  write_text(at("new.txt"), "n");
  const std::string locked = at("locked.zip");
  ASSERT_TRUE(archive::create_zip_archive(std::vector<std::string>{at("secret.txt")}, locked,
                                          std::string("pw"), {}));
  const std::string before = tw::testing::read_text(locked);
  const auto refused =
      archive_put_conflicts(fs::parse_places({at("new.txt")}), fs::Place::parse(locked + ">/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, archive::kProtectedItemsText);
  // The same text as the copy itself would end with.
  EXPECT_EQ(put(false, {at("new.txt")}, locked + ">/")["error"], archive::kProtectedItemsText);
  EXPECT_EQ(tw::testing::read_text(locked), before);
}

}  // namespace
}  // namespace tw::app
