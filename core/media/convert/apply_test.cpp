/*
 * Exercises the replacement, guarded deletion, review pass and queue checks of finished
 * conversions against real files in a temporary folder. The fixture points XDG_DATA_HOME into that
 * folder, so sources sent to the Trash land where a test can look for them. Tests that need a
 * conversion fabricate one with finished(), disturb its files or fields, and then compare both the
 * item and the disk. Stamps are taken right after the files are written, so a later write or swap
 * makes an item stale.
 */
#include "core/media/convert/apply.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Flattens the two layers of the answer: a failed lookup and a file without a version both become
// nullopt. Callers that dereference the result at once rely on the file having just been created.
std::optional<journal::Version> stamp_of(const std::string& path) {
  auto v = journal::file_version_of_path(path);
  return v ? *v : std::nullopt;
}

class ConvertApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // Only the data folder itself is made; Trash/files below it is left for the code under test to
    // create.
    std::filesystem::create_directories(dir / "data");
  }
  // A finished conversion of `name` into `ext`, its output beside it.
  ConvertItem finished(std::string_view name, std::string_view ext) {
    ConvertItem item;
    item.src = dir / name;
    item.ext = std::string(ext);
    // Uses the same naming call as the planner, so the output lies where a real batch would put
    // it.
    item.out = convert_output_path(item.src, ext);
    // The two files get different texts, so reading the final path later tells which of them ended
    // up there.
    write_text(item.src, "source of " + std::string(name));
    write_text(item.out, "converted");
    // Both stamps must follow both writes: writing a file again after stamping it would make the
    // item look changed.
    item.source_version = stamp_of(item.src);
    item.output_version = stamp_of(item.out);
    item.status = ConvertStatus::Done;
    return item;
  }
  // Looks for the plain source name, which holds while a test trashes each name only once.
  bool in_trash(std::string_view name) {
    return std::filesystem::exists(dir / ("data/Trash/files/" + std::string(name)));
  }

  // Declaration order matters here: data_home is built from dir, and trash_home takes a pointer
  // into data_home.
  TempDir dir;
  std::string data_home = dir / "data";
  tw::testing::ScopedEnv trash_home{"XDG_DATA_HOME", data_home.c_str()};
};

TEST_F(ConvertApply, FinalNamesAvoidOtherFiles) {
  write_text(dir / "photo.jpg", "x");
  write_text(dir / "taken.jpg", "x");
  write_text(dir / "taken (1).jpg", "x");
  // These two names must be separate files, so the test needs a file system that tells case apart.
  write_text(dir / "case.jpg", "another file");
  write_text(dir / "case.JPG", "source");
  // The sources named here need not exist, apart from case.JPG; what counts is which targets are
  // taken. For taken.png both "taken.jpg" and "taken (1).jpg" exist, so n stops at 2. In ".hidden"
  // the leading dot belongs to the name, so the extension is added and not replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.png", "photo (1).jpg"},
      {"taken.png", "taken (2).jpg"},
      {"IMG.JPG", "IMG.jpg"},
      {"song.flac", "song.m4a"},
      {"noext", "noext.jpg"},
      {".hidden", ".hidden.jpg"},
      {"a.b.tiff", "a.b.jpg"},
      // The target differs from the source only in case, and another file holds that name.
      {"case.JPG", "case (1).jpg"},
  };
  for (const auto& [src, want] : cases) {
    // The target extension is cut from the wanted name: "taken (2).jpg" gives "jpg".
    const std::string ext = want.substr(want.rfind('.') + 1);
    EXPECT_EQ(converted_final_path(dir / src, ext), dir / want) << src;
  }
}

// Covers a target that differs from its source only in case as well as one with a new extension;
// in both the name must hold the converted bytes and the old file must be in the Trash.
TEST_F(ConvertApply, ReplacesTheSourceThroughTheTrash) {
  struct Case {
    std::string src, ext, final_name;
  } cases[] = {{"IMG.JPG", "jpg", "IMG.jpg"}, {"song.flac", "m4a", "song.m4a"}};
  for (const auto& c : cases) {
    ConvertItem item = finished(c.src, c.ext);
    // Copied first, so the later check that the hidden output is gone does not depend on what
    // applying does to the item.
    const std::string out = item.out;
    auto done = apply_converted_item(item);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->first, dir / c.src);
    EXPECT_EQ(done->second, dir / c.final_name);
    EXPECT_EQ(item.status, ConvertStatus::Applied);
    EXPECT_EQ(item.final_path, dir / c.final_name);
    EXPECT_EQ(read_text(dir / c.final_name), "converted");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(in_trash(c.src));
  }
}

TEST_F(ConvertApply, RefusesChangedFilesAndLeavesBoth) {
  // The source touched: only its modification time differs.
  ConvertItem touched = finished("a.png", "jpg");
  std::filesystem::last_write_time(
      touched.src, std::filesystem::last_write_time(touched.src) + std::chrono::seconds(5));
  // The output swapped for another file of the same size and time.
  ConvertItem swapped = finished("b.png", "jpg");
  {
    // Same text and same modification time leave the size and time equal, so the refusal has to
    // come from another part of the stamp, such as the file's identity.
    const auto when = std::filesystem::last_write_time(swapped.out);
    write_text(swapped.out + ".new", "converted");
    std::filesystem::last_write_time(swapped.out + ".new", when);
    std::filesystem::rename(swapped.out + ".new", swapped.out);
  }
  ConvertItem unstamped = finished("c.png", "jpg");
  // An output with no recorded stamp must be refused just like one whose stamp differs.
  unstamped.output_version.reset();
  const std::pair<ConvertItem*, std::string_view> cases[] = {{&touched, kSourceChangedText},
                                                             {&swapped, kOutputUnconfirmedText},
                                                             {&unstamped, kOutputUnconfirmedText}};
  for (const auto& [item, text] : cases) {
    // The whole item is compared afterwards, so a refusal that altered a status, path or stamp
    // would show.
    const ConvertItem before = *item;
    auto done = apply_converted_item(*item);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, text);
    EXPECT_EQ(*item, before);
    EXPECT_TRUE(std::filesystem::exists(item->src));
    EXPECT_TRUE(std::filesystem::exists(item->out));
  }
}

TEST_F(ConvertApply, GuardedDeletionRemovesOnlyTheRecordedFile) {
  const std::string kept = dir / "kept", rewritten = dir / "rewritten", link = dir / "link";
  write_text(kept, "bytes");
  write_text(rewritten, "bytes");
  const auto kept_stamp = *stamp_of(kept);
  const auto rewritten_stamp = *stamp_of(rewritten);
  // "other" is as long as "bytes", five characters, so the size alone cannot reveal the rewrite.
  write_text(rewritten, "other");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", link);
  // Link and folder are offered with stamps just taken from their own paths, so the refusal must
  // rest on what they are.
  const auto link_stamp = *stamp_of(link);
  const auto folder_stamp = *stamp_of(dir / "folder");
  journal::Version no_id = kept_stamp;
  no_id.id.reset();

  struct Case {
    std::string path;
    journal::Version expected;
    DeleteOutcome want;
  } cases[] = {
      {kept, no_id, DeleteOutcome::NotDeleted},
      {rewritten, rewritten_stamp, DeleteOutcome::NotDeleted},
      {link, link_stamp, DeleteOutcome::NotDeleted},
      {dir / "folder", folder_stamp, DeleteOutcome::NotDeleted},
      {dir / "missing", kept_stamp, DeleteOutcome::NotDeleted},
      {kept, kept_stamp, DeleteOutcome::Deleted},
  };
  // Row order matters: "kept" is first refused for lack of an id and deleted only in the last row,
  // which also proves that the earlier refusal left it in place.
  for (const auto& c : cases) {
    auto got = delete_if_unchanged(c.path, c.expected);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(read_text(rewritten), "other");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // Nothing parked under a private name stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".tw-del-", 0), std::string::npos);
}

TEST_F(ConvertApply, ReviewedBatchAppliesTickedAndDiscardsUnticked) {
  LiveConvertQueue live;
  live.queue.mode = ConvertMode::Review;
  // Items 0 and 2 stay ticked and done, item 1 is unticked, and items 3 to 5 get statuses the pass
  // must skip.
  live.queue.items = {finished("a.png", "jpg"), finished("b.png", "jpg"), finished("c.png", "jpg"),
                      finished("d.png", "jpg"), finished("e.png", "jpg"), finished("f.png", "jpg")};
  auto& items = live.queue.items;
  items[1].keep = false;
  items[3].status = ConvertStatus::Pending;
  items[4].status = ConvertStatus::Failed;
  items[5].status = ConvertStatus::Skipped;
  // Copied before the pass, so the three items that are not done can be compared whole afterwards.
  const std::vector<ConvertItem> untouched(items.begin() + 3, items.end());
  std::vector<std::pair<std::string, std::string>> sunk;
  std::vector<std::pair<ConvertUpdate, std::size_t>> notes;
  apply_reviewed_conversions(
      live, [&](const std::string& s, const std::string& f) { sunk.emplace_back(s, f); },
      [&](ConvertUpdate kind, std::size_t i) { notes.emplace_back(kind, i); });

  EXPECT_EQ(items[0].status, ConvertStatus::Applied);
  EXPECT_EQ(items[2].status, ConvertStatus::Applied);
  EXPECT_EQ(items[1].status, ConvertStatus::Discarded);
  // Once the output is removed its stamp must go too, since it no longer describes a file.
  EXPECT_FALSE(items[1].output_version);
  EXPECT_FALSE(std::filesystem::exists(items[1].out));
  EXPECT_TRUE(std::filesystem::exists(items[1].src));
  EXPECT_EQ(std::vector<ConvertItem>(items.begin() + 3, items.end()), untouched);
  // The undo sink hears of applied items only, in queue order; the discarded item yields no pair.
  EXPECT_EQ(sunk, (std::vector<std::pair<std::string, std::string>>{
                      {dir / "a.png", dir / "a.jpg"}, {dir / "c.png", dir / "c.jpg"}}));
  EXPECT_FALSE(live.queue.running);
  // A queue-wide notice with index 0 must open and close the pass, around whatever item notices
  // come between.
  EXPECT_EQ(notes.front(), std::pair(ConvertUpdate::Queue, std::size_t(0)));
  EXPECT_EQ(notes.back(), std::pair(ConvertUpdate::Queue, std::size_t(0)));
}

TEST_F(ConvertApply, ChecksAndDiscardsKeepOutputsWithoutTheirSource) {
  ConvertQueue queue;
  queue.items = {finished("a.png", "jpg"), finished("b.png", "jpg"), finished("c.png", "jpg"),
                 finished("d.png", "jpg")};
  auto& items = queue.items;
  std::filesystem::remove(items[0].src);    // done, source gone
  std::filesystem::remove(items[1].out);    // done, output gone
  items[2].status = ConvertStatus::Failed;  // not checked
  EXPECT_TRUE(check_convert_item(queue));
  EXPECT_EQ(items[0].status, ConvertStatus::Failed);
  EXPECT_EQ(items[0].error, kSourceGoneText);
  EXPECT_EQ(items[1].status, ConvertStatus::Failed);
  EXPECT_EQ(items[1].error, kOutputGoneText);
  EXPECT_EQ(items[3].status, ConvertStatus::Done);
  // A second check finds nothing to change: items 0 and 1 are now failed, and failed items are not
  // examined again.
  EXPECT_FALSE(check_convert_item(queue));

  // Failed items keep their output while the source is gone: it may be the only copy.
  discard_convert_output(queue);
  EXPECT_TRUE(std::filesystem::exists(items[0].out));
  // Item 2 failed too, but its source still exists, so its output can be removed.
  EXPECT_FALSE(std::filesystem::exists(items[2].out));
  EXPECT_FALSE(std::filesystem::exists(items[3].out));
  EXPECT_FALSE(items[3].output_version);
}

}  // namespace
}  // namespace tw::media
