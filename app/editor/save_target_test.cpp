/*
 * Exercises the destination check and the backup rule against real files, together with the
 * archive and pruning functions of the undo layer they depend on. The fixture gives each of its
 * tests a temporary folder and a helper that obtains a token the way a caller does, by being
 * refused first. The archive tests run the shell tools unzip and grep, so these must be on the
 * path. The pruning test passes its own clock value, so its result does not depend on the time of
 * the run.
 */
#include "app/editor/save_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/testing/temp_dir.h"
#include "core/undo/save_backup.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;

using tw::testing::write_text;

std::string error_of(const Result<SaveTargetState>& r) { return r ? "" : r.error().message; }

class SaveTarget : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  // The token an unconfirmed call is refused with.
  std::string token_for(const std::string& path) {
    // Null stands for a caller that has not answered yet, the form whose refusal carries a token.
    auto refused = check_save_target(path, json(nullptr));
    EXPECT_FALSE(refused);
    const std::string text = error_of(refused);
    EXPECT_EQ(text.rfind("EXISTS:", 0), 0u) << text;
    // Seven is the length of "EXISTS:", so what is left is the bare digest that goes back as
    // `replace`.
    return text.substr(7);
  }
  tw::testing::TempDir dir_;
};

TEST_F(SaveTarget, ATokenConfirmsOnlyTheVersionAndPathItWasGivenFor) {
  const std::string out = file("out.pdf");
  // Nothing there: any form but a token may write.
  EXPECT_TRUE(check_save_target(out, json(nullptr)));
  // The flag follows the type of `replace` even when no file exists yet.
  EXPECT_FALSE(check_save_target(out, json(true))->with_digest);

  write_text(out, "one");
  const std::string token = token_for(out);
  EXPECT_EQ(token.size(), 64u);
  auto confirmed = check_save_target(out, json(token));
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->version.has_value());
  EXPECT_TRUE(confirmed->with_digest);
  EXPECT_EQ(error_of(check_save_target(out, json(false))), "EXISTS");
  EXPECT_TRUE(check_save_target(out, json(true)));
  // The same file reached through another text of its path has another token.
  EXPECT_NE(token_for(dir_.path() + "/./out.pdf"), token);

  // The new text is four bytes against three, so the file differs in size as well as content. The
  // "CHANGED:" refusal must carry the same token that a fresh unconfirmed call would get, which
  // lets the caller confirm the new version without another round.
  write_text(out, "two!");
  const std::string changed = error_of(check_save_target(out, json(token)));
  EXPECT_EQ(changed, "CHANGED:" + token_for(out));
  fsys::remove(out);
  EXPECT_EQ(error_of(check_save_target(out, json(token))), kDestinationGoneText);

  // The folder test comes before `replace` is looked at, so even a plain yes cannot get past it.
  fsys::create_directory(file("folder"));
  EXPECT_EQ(error_of(check_save_target(file("folder"), json(true))), kDestinationIsFolderText);
}

TEST_F(SaveTarget, BackupsFollowTheRuleOfTheOutput) {
  const std::string out = file("out.bin");
  struct Case {
    std::string name;
    std::uint64_t size;  // 0: no file
    std::optional<bool> choice;
    bool replacing;
    BackupRule rule;
    std::string want;  // "backup", "none" or the error text
  } cases[] = {
      {"document at the limit, choice no", kAutoBackupLimit, false, true, BackupRule::Document,
       "backup"},
      {"document past the limit, no choice", kAutoBackupLimit + 1, std::nullopt, true,
       BackupRule::Document, "ASK_BACKUP:33554433"},
      {"document past the limit, choice no", kAutoBackupLimit + 1, false, true,
       BackupRule::Document, "none"},
      {"media, no choice", 10, std::nullopt, true, BackupRule::Media, "none"},
      {"media, choice yes", 10, true, true, BackupRule::Media, "backup"},
      {"not a confirmed replacement", 10, true, false, BackupRule::Document, "none"},
      {"gone since the confirmation", 0, true, true, BackupRule::Document, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Archives land beside the output, so one left by an earlier case would spoil the count below.
    // The folder is emptied and made again for each case.
    fsys::remove_all(dir_.path() + "/");
    fsys::create_directories(dir_.path());
    if (c.size) {
      write_text(out, "data");
      // Resizing stretches the four written bytes to the wanted size, so the 32 MiB cases need no
      // buffer of that length.
      fsys::resize_file(out, c.size);
    }
    auto made = backup_before_replace(out, c.choice, c.replacing, c.rule);
    // Folds the three outcomes into one string: the error text, "backup" when a path came back,
    // "none" when the call succeeded without one.
    std::string got = !made ? made.error().message : *made ? "backup" : "none";
    EXPECT_EQ(got, c.want);
    std::size_t archives = 0;
    for (const auto& e : fsys::directory_iterator(dir_.path()))
      if (e.path().extension() == ".zip") ++archives;
    // The folder itself is counted too, so an archive left behind by a refused or skipped backup
    // would fail the case.
    EXPECT_EQ(archives, got == "backup" ? 1u : 0u);
    if (made && *made) {
      EXPECT_EQ(std::system(("unzip -tq '" + **made + "' >/dev/null").c_str()), 0);
    }
  }
}

TEST_F(SaveTarget, TwoBackupsInOneSecondKeepTwoArchives) {
  const std::string out = file("report.docx");
  write_text(out, "first");
  // An unusual mode, so that the check in the loop shows the archive takes the permissions of the
  // file it saves and does not open its content to more users.
  fsys::permissions(out, fsys::perms(0640));
  std::set<std::string> names;
  std::string first;
  // The saves run back to back so that they are likely to share a second. A reused name would
  // leave fewer than three entries in the set.
  for (int i = 0; i < 3; ++i) {
    auto archive = undo::save_with_backup(out);
    ASSERT_TRUE(archive) << archive.error().message;
    if (first.empty()) first = *archive;
    names.insert(*archive);
    EXPECT_EQ(fsys::status(*archive).permissions() & fsys::perms::all, fsys::perms(0640));
  }
  EXPECT_EQ(names.size(), 3u);
  // Within one second the later names carry a counter; the first has none.
  EXPECT_EQ(first.find("-2.zip"), std::string::npos);
  // The archive must hold the file under its bare name; grep -x accepts only a whole line equal to
  // "first".
  EXPECT_EQ(std::system(("unzip -p '" + first + "' report.docx | grep -qx first").c_str()), 0);
}

TEST(SaveBackupsPrune, KeepsWhatTheJournalNamesAndWhatIsYoung) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr std::uint64_t kNow = 2'000'000'000'000'000'000ull;
  constexpr std::uint64_t kMinute = 60'000'000'000ull;
  // The age is written into the file name as a nanosecond time, not set on the file. With kMinute
  // / 2 the name starts with 1999999970000000000, thirty seconds before kNow.
  auto name = [&](std::uint64_t age, std::string_view rest) {
    return std::to_string(kNow - age) + "-" + std::string(rest);
  };
  // The rows differ in age, prefix and reference. At two hours a plain copy goes unless it is
  // referenced, while an "undone-" copy stays until it is 25 hours old. After eight days a
  // reference no longer helps, and a name without a leading number goes as well.
  struct Case {
    std::string name;
    bool referenced;
    bool kept;
  } cases[] = {
      {name(120 * kMinute, "file-old.txt"), false, false},
      {name(120 * kMinute, "file-named.txt"), true, true},
      {name(120 * kMinute, "undone-file-u.txt"), false, true},
      {name(25 * 60 * kMinute, "undone-file-v.txt"), false, false},
      {name(kMinute / 2, "file-fresh.txt"), false, true},
      {name(8 * 24 * 60 * kMinute, "file-week.txt"), true, false},
      {"notanumber-file-x.txt", false, false},
  };
  std::vector<std::string> referenced;
  for (const auto& c : cases) {
    write_text(dir.path() + "/" + c.name, "x");
    if (c.referenced) referenced.push_back(dir.path() + "/" + c.name);
  }
  undo::prune_save_backups(dir.path(), referenced, kNow);
  for (const auto& c : cases) EXPECT_EQ(fsys::exists(dir.path() + "/" + c.name), c.kept) << c.name;

  // Only 50 young copies stay: the 51st youngest goes however young it is.
  tw::testing::TempDir many;
  // Ages run from 1000 to 51000 nanoseconds, so all the copies are young and only their number can
  // remove one. The oldest, 51000, is the one expected to go.
  for (int i = 0; i < 51; ++i)
    write_text(many.path() + "/" + name(std::uint64_t(i + 1) * 1000, "file-n.txt"), "x");
  EXPECT_EQ(undo::prune_save_backups(many.path(), {}, kNow), 1u);
  EXPECT_FALSE(fsys::exists(many.path() + "/" + name(51000, "file-n.txt")));
}

}  // namespace
}  // namespace tw::app::editor
