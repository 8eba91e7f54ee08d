/*
 * Tests the argument readers on JSON text and the folder preparation on a real temporary tree. The
 * reader tests hold accepted forms next to refused ones, some with the exact error text. The
 * folder tests share one small tree and vary only the panel folder: local, remote, inside an
 * archive, or the search results placeholder.
 */
#include "app/ai/features/entries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::app::ai_features {
namespace {

json parsed(std::string_view text) { return json::parse(text); }

// Every scope field has a default, so an empty object or array is accepted, and an array may stop
// early: "[3,true]" sets depth and size. A fifth value is refused. Depth ends at 255, and a null
// depth counts as not given.
TEST(AiArgumentReaders, ScopeFromAnObjectOrAnArray) {
  const struct {
    std::string text;
    std::optional<ai::ScopeOpts> want;  // none: refused
  } cases[] = {
      {"{}", ai::ScopeOpts{}},
      {"[]", ai::ScopeOpts{}},
      {R"({"depth":2,"other":"x"})", ai::ScopeOpts{.depth = 2}},
      {R"({"depth":255,"size":true,"newest":true,"exts":true})",
       ai::ScopeOpts{.depth = 255, .size = true, .newest = true, .exts = true}},
      {"[3,true]", ai::ScopeOpts{.depth = 3, .size = true}},
      {R"({"depth":null})", ai::ScopeOpts{}},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {R"("x")", std::nullopt},
      {"true", std::nullopt},
      {R"(["2"])", std::nullopt},
      {"[1,true,true,true,true]", std::nullopt},
      {R"({"depth":256})", std::nullopt},
      {R"({"depth":-1})", std::nullopt},
      {R"({"size":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = de_ai_scope(parsed(c.text));
    // The message is read only when the reader failed, since a Result that holds a value has no
    // error.
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

// The third entry is written as an array, which shows that both forms can be mixed in one list.
TEST(AiArgumentReaders, EntriesNeedNameKindAndSize) {
  const auto got = de_ai_entries(parsed(
      R"([{"name":"a","isDir":true,"size":3,"extra":1},{"name":"b","isDir":false,"size":0,"modified":null},["c",false,9,"2026-01-02"]])"));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_TRUE((*got)[0].is_dir);
  EXPECT_EQ((*got)[0].modified, std::nullopt);
  EXPECT_EQ((*got)[2].name, "c");
  EXPECT_EQ((*got)[2].size, 9u);
  EXPECT_EQ((*got)[2].modified, "2026-01-02");
  EXPECT_TRUE(de_ai_entries(parsed("[]")));

  // An object may leave out `modified`, but an array may not: three values are refused because the
  // place of each one gives its meaning.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {R"([{"name":"a","isDir":true}])", "missing field `size`"},
      {R"([{"name":"a","size":1}])", "missing field `isDir`"},
      {R"([["a",true,1]])", "invalid length 3, expected struct AiEntryArg with 4 elements"},
      {R"([{"name":"a","isDir":true,"size":-1}])", "invalid value: integer `-1`, expected u64"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : refused) {
    const auto r = de_ai_entries(parsed(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(AiArgumentReaders, TargetWithAnOptionalRoute) {
  const auto object = parse_ai_target(parsed(
      R"({"provider":"openai","host":"api.example","base":"https://api.example/v1","model":"m","textBytes":980000,"questionBytes":4096,"webSearch":true,"more":1})"));
  ASSERT_TRUE(object) << object.error().message;
  // The object above has no route, and that reads as an empty string, not as an error.
  EXPECT_EQ(object->route, "");
  EXPECT_EQ(object->text_bytes, 980000u);
  EXPECT_TRUE(object->web_search);

  // In the array form the route cannot be left out. All eight values are needed, which is why the
  // seven-value array below is refused.
  const auto array =
      parse_ai_target(parsed(R"(["enterprise","h","https://h","/chat","m",980000,4096,false])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->route, "/chat");

  for (
      std::string_view bad : {
          R"({"provider":"openai","host":"h","base":"b","model":"m","textBytes":1.5,"questionBytes":1,"webSearch":true})",
          R"({"provider":"openai","host":"h","base":"b","model":"m","textBytes":-1,"questionBytes":1,"webSearch":true})",
          R"({"provider":"openai","host":"h","base":"b","textBytes":1,"questionBytes":1,"webSearch":true})",
          R"(["openai","h","b","m",1,1,true])",
          "null",
      })
    EXPECT_FALSE(parse_ai_target(parsed(bad))) << bad;
}

// The search results placeholder counts as local although it is no real path; that is what lets
// the full paths of found folders be scanned. Spaces and capitals do not hide a server address.
TEST(AiEntryFolders, OnlyPlainLocalFoldersAreScanned) {
  const struct {
    std::string folder;
    bool local;
  } cases[] = {
      {"/home/a", true},
      {"  /home/a  ", true},
      {std::string(kSearchResultsFolder), true},
      {"sftp://host/home", false},
      {" SFTP://host/home", false},
      {"davs://host/x", false},
      {"/home/a/x.zip>/inner", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_local_folder(fs::Place::parse(c.folder)), c.local) << c.folder;
}

// "full" holds 70 files and one subfolder, 71 names in all, which is more than a summary lists.
// "empty" holds nothing, and "file.txt" is there to be passed over.
class PreparedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir / "full/inner");
    for (int i = 0; i < 70; ++i) tw::testing::write_text(dir / ("full/f" + std::to_string(i)), "x");
    std::filesystem::create_directories(dir / "empty");
    tw::testing::write_text(dir / "file.txt", "abc");
  }
  tw::testing::TempDir dir;
  const std::vector<AiEntryArg> entries{{"full", true, 0, std::nullopt},
                                        {"empty", true, 0, "2026-01-01"},
                                        {"file.txt", false, 3, {}}};
};

TEST_F(PreparedFolders, ListsTheFoldersOfALocalFolderAndCountsThem) {
  const auto got =
      prepare_ai_entries(fs::Place::parse(dir.path()), entries, ai::ScopeOpts{.depth = 1});
  ASSERT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries[1].id, 1u);
  EXPECT_EQ(got.entries[1].modified, "2026-01-01");
  ASSERT_TRUE(got.entries[0].children);
  // 64 of the 71 names are kept. The total is filled in because names were cut, and that makes
  // `cut` 1 below.
  EXPECT_EQ(got.entries[0].children->size(), 64u);
  EXPECT_EQ(got.entries[0].children_total, 71u);
  EXPECT_EQ(got.entries[1].empty, true);
  EXPECT_EQ(got.entries[2].empty, std::nullopt);  // files are never scanned
  // Only "full" is counted: "empty" was scanned too but gave no names.
  EXPECT_EQ(got.listed, 1u);
  EXPECT_EQ(got.cut, 1u);
}

// The address and the archive path are built from the real folder's path, so a scan that wrongly
// took them as local could find something.
TEST_F(PreparedFolders, RemoteAndArchiveFoldersSendTheEntriesAlone) {
  for (const std::string& folder : {"sftp://host" + dir.path(), dir.path() + ">/x"}) {
    const auto got =
        prepare_ai_entries(fs::Place::parse(folder), entries, ai::ScopeOpts{.depth = 1});
    ASSERT_EQ(got.entries.size(), 3u) << folder;
    EXPECT_FALSE(got.entries[0].children) << folder;
    // `empty` has no value here, which means not looked at; a scanned folder with nothing inside
    // would hold true.
    EXPECT_FALSE(got.entries[1].empty) << folder;
    EXPECT_EQ(got.listed, 0u) << folder;
  }
}

// The panel folder is only the placeholder, so the scan can find names only if the absolute entry
// name is used by itself. The record keeps the full path as its name.
TEST_F(PreparedFolders, FullPathsOfSearchResultsAreScannedWhereTheyAre) {
  const std::vector<AiEntryArg> found{{dir / "full", true, 0, {}}};
  const auto got =
      prepare_ai_entries(fs::Place::parse(kSearchResultsFolder), found, ai::ScopeOpts{.depth = 1});
  ASSERT_TRUE(got.entries[0].children);
  EXPECT_EQ(got.entries[0].name, dir / "full");
}

}  // namespace
}  // namespace tw::app::ai_features
