/*
 * Checks the batch verdicts, the JSON form, the path helpers and the preview. The batch tests
 * build rows by hand in a folder with real files and compare status and message pairs, once with
 * letter case ignored and once with exact names. The preview tests create files, run the rules
 * over them and look at the new names. Where dates matter, the local time zone is fixed for the
 * length of the test, since names and capture times are worked out in local time.
 */
#include "core/rename/rows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/rename/exif_fixture.h"
#include "core/vpath/names.h"

namespace tw::rename {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;
using S = RenameStatus;

// Fixed answers to the question about letter case, so the keys do not depend on how the temporary
// folder compares names.
bool folds(std::string_view) { return true; }
bool exact(std::string_view) { return false; }

// By default a row starts with a wrong status and a leftover message, so a verdict that the check
// fails to write anew shows up.
RenamePreview row(const std::string& path, std::string new_name,
                  RenameStatus status = S::Invalid, std::string message = "stale") {
  return {path, last_component(path), std::move(new_name), status, std::move(message)};
}

struct Verdict {
  RenameStatus status;
  std::string message;
  bool operator==(const Verdict&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    return os << status_text(v.status) << " " << v.message;
  }
};

std::vector<Verdict> verdicts(std::vector<RenamePreview> rows, const FoldsCase& fold) {
  check_rename_batch(rows, fold);
  std::vector<Verdict> out;
  for (const auto& r : rows) out.push_back({r.status, r.message});
  return out;
}

// Real files are needed because a row that the batch does not settle is decided by a look at the
// disk. Names such as y1 or sub/x1 are not created: the check does not look up the old path of a
// row.
class CheckBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto name : {"a.txt", "b.txt", "report.txt", "keep.txt", "Other.txt"})
      write_text(dir_ / name, name);
    std::filesystem::create_directory(dir_ / "sub");
    // The target does not exist, so a lookup that followed the link would report the name as free.
    std::filesystem::create_symlink("nowhere", dir_ / "dangling");
  }
  std::string p(std::string_view name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_F(CheckBatch, StatusesOfAFolderThatIgnoresCase) {
  const std::vector<RenamePreview> rows = {
      row(p("a.txt"), "b.txt"),           // swap with the next row
      row(p("b.txt"), "a.txt"),           //
      row(p("report.txt"), "Report.TXT"), // letter case only
      row(p("keep.txt"), "keep.txt", S::Ok, "x"),
      row(p("sub/x1"), "x.txt"),          // same new name in another folder: fine
      row(p("y1"), "x.txt"),
      row(p("y2"), "X.TXT"),
      row(p("z"), "Other.txt"),           // taken by an item outside the batch
      row(p("w"), "dangling"),            // a dangling link is an item too
      row(p("v"), "aux.txt"),
      row(p("u"), ""),
      row(p("t"), "a/b"),
      row(p("s"), "keep.txt"),            // the old name of a row that keeps it
  };
  const std::vector<Verdict> expected = {
      {S::Ok, ""},
      {S::Ok, ""},
      {S::Ok, ""},
      {S::Same, ""},
      {S::Ok, ""},
      {S::Duplicate, std::string(kDuplicateText)},
      {S::Duplicate, std::string(kDuplicateText)},
      {S::Exists, std::string(kExistsText)},
      {S::Exists, std::string(kExistsText)},
      {S::Invalid, "是 Windows 保留名稱"},
      {S::Invalid, "名稱是空的"},
      {S::Invalid, std::string(*vpath::check_file_name("a/b"))},
      {S::Ok, ""},
  };
  EXPECT_EQ(verdicts(rows, folds), expected);
  // The expected text of this row comes from the same function that the check calls; this makes
  // sure that it is a real refusal text and not an empty one.
  EXPECT_FALSE(expected[11].message.empty());
}

TEST_F(CheckBatch, AFolderThatComparesExactlyTellsCaseVariantsApart) {
  // The verdicts below need a temporary folder that tells a.txt and A.TXT apart: the fixed answer
  // governs the keys, but the lookup of a new name still goes to the real file system.
  write_text(p("A.TXT"), "another file");
  const std::vector<RenamePreview> rows = {
      row(p("y1"), "x.txt"),
      row(p("y2"), "X.TXT"),
      row(p("a.txt"), "A.TXT"),       // a different item has that name here
      row(p("report.txt"), "Report.txt"),
      row(p("b.txt"), "other.txt"),   // "Other.txt" is not this name
  };
  const std::vector<Verdict> expected = {
      {S::Ok, ""}, {S::Ok, ""}, {S::Exists, std::string(kExistsText)}, {S::Ok, ""}, {S::Ok, ""}};
  EXPECT_EQ(verdicts(rows, exact), expected);
}

TEST(RenameRows, JsonFormAndStatusWords) {
  // The byte 0xFF is not valid UTF-8 and must come out as U+FFFD in the JSON text; the quote in
  // the first row must be escaped.
  const std::vector<RenamePreview> rows = {{"/d/a\"b", "a\"b", "c", S::Exists, ""},
                                           {"/d/\xFF", "\xEF\xBF\xBD", "x", S::Ok, "m"}};
  const auto text = [](const std::vector<RenamePreview>& list) {
    return to_json_text(json_value<ojson>(list));
  };
  EXPECT_EQ(text(rows),
            R"([{"path":"/d/a\"b","oldName":"a\"b","newName":"c","status":"exists","message":""},)"
            R"({"path":"/d/�","oldName":"�","newName":"x","status":"ok","message":"m"}])");
  EXPECT_EQ(text({}), "[]");
  for (auto s : {S::Ok, S::Same, S::Duplicate, S::Exists, S::Invalid})
    EXPECT_EQ(status_from_text(status_text(s)), s);
  // The words are matched exactly, and the number behind a status is not accepted in place of its
  // word.
  for (auto word : {"OK", "Ok", "", "okay", "0"}) EXPECT_EQ(status_from_text(word), std::nullopt);
}

// The root has no last component and no parent, so its sibling is the bare name; "/a/.." has a
// parent but gives no name.
TEST(RenameRows, PathParts) {
  const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>
      cases[] = {
          {"/a/b.txt", "b.txt", "/a", "/a/n"},
          {"/a/b/", "b", "/a", "/a/n"},
          {"/top", "top", "/", "/n"},
          {"/", "", "", "n"},
          {"/a/..", "", "/a", "/a/n"},
      };
  for (const auto& [path, name, parent, sibling] : cases) {
    EXPECT_EQ(last_component(path), name) << path;
    EXPECT_EQ(parent_text(path), parent) << path;
    EXPECT_EQ(sibling_path(path, "n"), sibling) << path;
  }
  EXPECT_EQ(rename_key("/A/b.txt", "X.Txt", true), rename_key("/a/B.TXT", "x.txt", true));
  EXPECT_NE(rename_key("/A/b.txt", "X.Txt", false), rename_key("/a/b.txt", "x.txt", false));
}

class Preview : public ::testing::Test {
 protected:
  std::vector<RenameInput> files(std::initializer_list<std::string_view> names) {
    std::vector<RenameInput> out;
    for (auto n : names) {
      write_text(dir_ / n, "");
      // No modified time is sent, so date tokens have a time only when a test fills one in or
      // turns photo dates on.
      out.push_back({dir_ / n, std::nullopt, false});
    }
    return out;
  }
  std::vector<std::string> new_names(const std::vector<RenamePreview>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.new_name);
    return out;
  }
  TempDir dir_;
};

TEST_F(Preview, DefaultsChangeNothing) {
  // In "c." the extension is empty, and an empty extension adds no dot, so the name becomes "c"
  // and this is the one row that changes.
  auto rows = rename_preview_rows(files({"a.jpg", "b", "c."}), default_rename_rules());
  ASSERT_TRUE(rows);
  EXPECT_EQ(new_names(*rows), (std::vector<std::string>{"a.jpg", "b", "c"}));
  EXPECT_EQ((*rows)[0].status, S::Same);
  EXPECT_EQ((*rows)[2].status, S::Ok);
  EXPECT_EQ((*rows)[0].path, dir_ / "a.jpg");
}

TEST_F(Preview, CounterOverTheInputs) {
  RenameRules rules;
  rules.name_mask = "IMG_[C]";
  rules.counter = {1, 1, 3};
  auto rows = rename_preview_rows(files({"a.jpg", "b.jpg", "c.png"}), rules);
  ASSERT_TRUE(rows);
  EXPECT_EQ(new_names(*rows), (std::vector<std::string>{"IMG_001.jpg", "IMG_002.jpg", "IMG_003.png"}));
}

TEST_F(Preview, PhotoDatesAndItemsWithoutOne) {
  // The date tokens are written in local time, so the zone must be set before the first name is
  // computed.
  testing::ScopedZone utc("UTC0");
  RenameRules rules;
  rules.name_mask = "[Y][M][D]_[C]";
  rules.photo_date = true;
  auto inputs = files({"a.jpg", "b.jpg", "c.jpg"});
  std::filesystem::create_directory(dir_ / "d");
  // The modified time 0 and the capture function below could both supply a time for the folder;
  // the row must still come out without one.
  inputs.push_back({dir_ / "d", 0, true});
  auto taken = [](std::string_view path) -> std::optional<std::int64_t> {
    if (path.ends_with("b.jpg")) return std::nullopt;
    return 1714558830000;  // 2024-05-01 10:20:30 UTC
  };
  auto rows = rename_preview_rows(inputs, rules, taken);
  ASSERT_TRUE(rows);
  // The counter follows the position, whether or not the item changes.
  EXPECT_EQ(new_names(*rows),
            (std::vector<std::string>{"20240501_1.jpg", "b.jpg", "20240501_3.jpg", "d"}));
  for (std::size_t i : {1, 3}) {
    EXPECT_EQ((*rows)[i].status, S::Same);
    EXPECT_EQ((*rows)[i].message, kNoCaptureTimeText);
  }
  // With photo dates off the date tokens take the times the page sent; none stays text.
  rules.photo_date = false;
  inputs[0].modified = 1714558830000;
  rows = rename_preview_rows(inputs, rules, taken);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].new_name, "20240501_1.jpg");
  EXPECT_EQ((*rows)[1].new_name, "[Y][M][D]_2.jpg");
}

TEST_F(Preview, CaptureTimeOfARealPhotoUnderTheLocalZone) {
  // Central European time: on 2024-10-27 02:30 happens twice, on 2024-03-31 02:30 never.
  testing::ScopedZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  // In the gap, 02:30 read as winter time comes back as 03:30 and read as summer time as 01:30, so
  // neither is accepted.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2024:05:01 12:20:30", 1714558830000},
      {"2024:10:27 02:30:00", 1729989000000},  // 00:30 UTC, the earlier of the two
      {"2024:03:31 02:30:00", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // One file is written over for each case, and the whole way is run: from file bytes through
    // the EXIF date to an instant.
    write_text(dir_ / "p.jpg", testing::jpeg_with(testing::tiff_block(true, text)));
    EXPECT_EQ(photo_capture_time(dir_ / "p.jpg"), expected) << text;
  }
}

TEST_F(Preview, ABadPatternEndsThePreview) {
  RenameRules rules;
  rules.search = "[";
  rules.use_regex = true;
  auto rows = rename_preview_rows(files({"a"}), rules);
  ASSERT_FALSE(rows);
  // The comparison stops at the prefix, as the rest of the message is RE2's own text.
  EXPECT_TRUE(rows.error().message.starts_with("規則運算式錯誤: "));
}

}  // namespace
}  // namespace tw::rename
