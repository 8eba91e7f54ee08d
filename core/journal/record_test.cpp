/*
 * Checks the JSON forms of a journal record: the sorted file form, which is written and read back,
 * the array form, which is only read here, and the ordered form for the page. One shared list
 * holds an action per kind, and both the round trip and the page test loop over it. Further tests
 * pin defaults, refusals and invalid UTF-8. The last ones cover the version stamp alone, first as
 * JSON and then as taken from real files.
 */
#include "core/journal/record.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace tw::journal {
namespace {

// The fields hold distinct values and the modified time is negative, so a swapped field or a lost
// sign shows up. The page test spells out the same values as text and must change with them.
Version sample_version() {
  Version v;
  FileId id;
  id.volume = 3;
  for (int i = 0; i < 16; ++i) id.id[i] = std::uint8_t(i + 1);
  v.id = id;
  v.len = 4;
  v.modified_ns = -7;
  v.change_time = 9;
  return v;
}

// The bytes count up from the first one: digest_of(0) holds 0 to 31 and digest_of(200) holds 200
// to 231, so a file digest mixed up with its backup's would be noticed.
Digest digest_of(std::uint8_t first) {
  Digest d{};
  for (int i = 0; i < 32; ++i) d[i] = std::uint8_t(first + i);
  return d;
}

// One action of every kind, the batch nesting another batch.
std::vector<Action> every_kind() {
  Receipt receipt{"/home/u/a.txt", {1, 2, 3}, digest_of(0), Backup{"/b/a.txt", digest_of(200)}};
  Kept kept{"/home/u/doc.txt", "/b/doc", true, std::string(64, 'a'), std::nullopt};
  return {
      {act::Rename{{{"/a/x", "/a/y"}}}},
      {act::Move{{{"/a/x", "/b/x"}, {"/a/z", "/b/z"}}}},
      {act::Copy{{"/b/x", "/b/y"}}},
      {act::Mkdir{"/a/new"}},
      {act::Trash{{"/a/old"}}},
      {act::ReplaceFromTrash{{"/a/replaced"}}},
      {act::SftpPermissions{{"/srv/a"}}},
      {act::SftpCopy{"/srv/a", "/srv/b"}},
      {act::SftpArchive{{"/srv/a", "/srv/b"}, "/srv/c.tar"}},
      {act::SftpTextEdit{"/srv/t.txt", std::nullopt}},
      {act::AiTextEdit{receipt}},
      {act::ArchiveRewrite{"/a/z.zip", "/b/z.zip", sample_version()}},
      {act::FileRewrite{kept}},
      {act::Batch{{Action{act::Mkdir{"/m"}},
                   Action{act::Batch{{Action{act::Copy{{"/c"}}}, Action{act::Trash{{"/t"}}}}}}}}},
  };
}

TEST(JournalRecords, EveryKindRoundTrips) {
  const auto actions = every_kind();
  // Ties the sample list to the table of names: a kind added to the table without a sample above
  // stops the test here.
  ASSERT_EQ(actions.size(), kActionKinds.size());
  for (const auto& action : actions) {
    Record r{7, -5, "標籤", action, {{"/b/x", sample_version()}, {"/gone", std::nullopt}}, true};
    const json written = record_to_json(r).value();
    SCOPED_TRACE(written.dump());
    // The name is looked up by the variant's index, so the order of the action types and the order
    // of kActionKinds must agree.
    EXPECT_EQ(written["action"]["kind"], kActionKinds[action.kind.index()]);
    auto again = record_from_json(json::parse(written.dump()));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(record_to_json(*again).value(), written);
  }
}

// The page's form comes from the same writer: the same members and values as the file form, in
// declared order instead of byte order.
TEST(JournalRecords, PageFormHoldsTheFileFormInDeclaredOrder) {
  for (const auto& action : every_kind()) {
    Record r{7, -5, "標籤", action, {{"/b/x", sample_version()}}, false};
    const ojson page = record_for_page(r);
    SCOPED_TRACE(page.dump());
    // Parsing the page's text into the sorted json type drops its member order, which leaves only
    // members and values to compare.
    EXPECT_EQ(json::parse(page.dump()), record_to_json(r).value());
    EXPECT_EQ(json::parse(action_for_page(action).dump()), action_to_json(action).value());
    std::vector<std::string> keys;
    for (const auto& item : page.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "at", "action", "createdVersions",
                                              "moveLayoutRecorded"}));
    EXPECT_EQ(page["action"].begin().key(), "kind");
  }
  Record r{1, 1, "x", {act::ArchiveRewrite{"/a.zip", "/b", sample_version()}}, {}, false};
  // Comparing the text pins the member order inside the nested version as well, where byte order
  // would start with change_time.
  EXPECT_EQ(record_for_page(r)["action"]["after"].dump(),
            R"({"id":[3,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]],"len":4,"modified_ns":-7,)"
            R"("change_time":9})");
}

// The array form lists the fields in declared order; a batch step may name its kind by index.
TEST(JournalRecords, ArrayFormReadsLikeTheObjectForm) {
  // The three steps use three spellings: an array led by a name, an array led by the index 3 for
  // mkdir, and an object with the index 10 for aiTextEdit. The receipt stops after its digest, and
  // the missing backup is read as null.
  const json array_form = json::parse(R"([1, "x", 2,
      ["batch", [["archiveRewrite", "/a.zip", "/b", [null, 5, 0, null]],
                 [3, "/d"], {"kind": 10, "receipt": ["/p", [1, 2, 3],
                   [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]]}]],
      [["/c", null]], true])");
  auto r = record_from_json(array_form);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(
      record_to_json(*r).value().dump(),
      R"({"action":{"kind":"batch","steps":[{"after":{"change_time":null,"id":null,"len":5,"modified_ns":0},"archive":"/a.zip","backup":"/b","kind":"archiveRewrite"},{"kind":"mkdir","path":"/d"},{"kind":"aiTextEdit","receipt":{"backup":null,"digest":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"identity":{"high":2,"low":3,"volume":1},"path":"/p"}}]},"at":2,"createdVersions":[["/c",null]],"id":1,"label":"x","moveLayoutRecorded":true})");
}

TEST(JournalRecords, DefaultsAndExtraKeys) {
  auto r = record_from_json(json::parse(
      R"({"id":3,"label":"x","at":-1,"extra":{"a":1},"action":{"kind":"fileRewrite","other":1,
          "kept":{"path":"/f","backup":"/g","ranges":false,"before":"b"}}})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->created_versions.empty());
  EXPECT_FALSE(r->move_layout_recorded);
  // The empty createdVersions is left out of the written form, while a false flag and a null after
  // are still written. The unknown keys extra and other are gone.
  EXPECT_EQ(
      record_to_json(*r).value().dump(),
      R"({"action":{"kept":{"after":null,"backup":"/g","before":"b","path":"/f","ranges":false},"kind":"fileRewrite"},"at":-1,"id":3,"label":"x","moveLayoutRecorded":false})");
}

TEST(JournalRecords, RefusedRecords) {
  // Builds an array of n numbers, the first one being value and the rest 1, so digest(32, 256) is
  // wrong in a single element and digest(31, 1) only in its length.
  auto digest = [](int n, int value) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i == 0 ? value : 1);
    return out + "]";
  };
  auto ai = [](const std::string& d) {
    return R"({"id":1,"label":"x","at":1,"action":{"kind":"aiTextEdit","receipt":{"path":"/p","identity":{"volume":1,"high":2,"low":3},"digest":)" +
           d + "}}}";
  };
  // A numeric kind is refused for the record's own action although a batch step may use one. The
  // time 1e3 parses as a floating-point number, and 9223372036854775808 is one more than a signed
  // 64-bit integer holds. One unknown step refuses the whole record.
  const std::string cases[] = {
      R"({"id":1,"label":"x","at":1,"action":{"kind":"future"}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":"Mkdir","path":"/a"}})",
      R"({"id":1,"label":"x","at":1,"action":{"path":"/a"}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":3,"path":"/a"}})",
      R"({"id":1,"at":1,"action":{"kind":"mkdir","path":"/a"}})",
      R"({"id":-1,"label":"x","at":1,"action":{"kind":"mkdir","path":"/a"}})",
      R"({"id":1.5,"label":"x","at":1,"action":{"kind":"mkdir","path":"/a"}})",
      R"({"id":1,"label":"x","at":1e3,"action":{"kind":"mkdir","path":"/a"}})",
      R"({"id":1,"label":"x","at":9223372036854775808,"action":{"kind":"mkdir","path":"/a"}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":"mkdir","path":5}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":"batch","steps":[{"kind":"mkdir","path":"/a"},{"kind":"later"}]}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":"archiveRewrite","archive":"/a","backup":"/b","after":{"len":5}}})",
      R"({"id":1,"label":"x","at":1,"action":{"kind":"mkdir","path":"/a"},"moveLayoutRecorded":1})",
      R"([1,"x",1])",
      R"([1,"x",1,["mkdir","/a"],[],true,7])",
      "7",
      ai(digest(31, 1)),
      ai(digest(33, 1)),
      ai(digest(32, 256)),
  };
  for (const auto& text : cases) EXPECT_FALSE(record_from_json(json::parse(text))) << text;
  // The same text with 255, the largest byte value, is accepted, so the digest refusals come from
  // the digest and not from the text around it.
  EXPECT_TRUE(record_from_json(json::parse(ai(digest(32, 255)))));
}

// A path the undo could not name again is never stored changed; the page is shown U+FFFD.
TEST(JournalRecords, InvalidUtf8FailsTheWriteAndIsReplacedForThePage) {
  Record r{1, 1, "x\xfe", {act::Rename{{{"/a/\xff", "/a/b"}}}}, {{"/c\xff", std::nullopt}}, true};
  auto written = record_to_json(r);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, kInvalidPathText);
  const ojson page = record_for_page(r);
  EXPECT_EQ(page["label"], "x\uFFFD");
  EXPECT_EQ(page["action"]["pairs"][0][0], "/a/\uFFFD");
  EXPECT_EQ(page["createdVersions"][0][0], "/c\uFFFD");
}

// Only id and change_time may be absent from the object form, where they read as null; the array
// form needs exactly four elements. The id's bytes are counted and range-checked, so 15 or 17 of
// them, or a 256 among them, are refused.
TEST(JournalVersion, Forms) {
  struct Case {
    std::string text;
    std::string written;  // empty: refused
  } cases[] = {
      {R"({"len":5,"modified_ns":0})", R"({"change_time":null,"id":null,"len":5,"modified_ns":0})"},
      {R"([null,5,0,null])", R"({"change_time":null,"id":null,"len":5,"modified_ns":0})"},
      {R"({"len":5,"modified_ns":-3,"change_time":4,"other":[1]})",
       R"({"change_time":4,"id":null,"len":5,"modified_ns":-3})"},
      {R"({"len":5})", ""},
      {R"({"modified_ns":0})", ""},
      {R"([null,5,0])", ""},
      {R"([null,5,0,null,1])", ""},
      {R"({"len":5,"modified_ns":9223372036854775808})", ""},
      {R"({"len":-5,"modified_ns":0})", ""},
      {R"({"id":[1,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]],"len":5,"modified_ns":0})", ""},
      {R"({"id":[1,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]],"len":5,"modified_ns":0})", ""},
      {R"({"id":[1,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256]],"len":5,"modified_ns":0})", ""},
  };
  for (const auto& c : cases) {
    auto v = version_from_json(json::parse(c.text));
    if (c.written.empty()) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text << ": " << v.error().message;
      EXPECT_EQ(version_to_json(*v).dump(), c.written);
    }
  }
  EXPECT_NE(version_from_json(json::parse("[null,5,0]"))
                .error()
                .message.find("struct Version with 4 elements"),
            std::string::npos);
  Version big;
  // The cast comes before the multiplication so that the product is formed in 128 bits. When
  // written, a time above the signed 64-bit range is held at INT64_MAX.
  big.modified_ns = __int128(INT64_MAX) * 4;
  EXPECT_EQ(version_to_json(big)["modified_ns"], INT64_MAX);
}

TEST(JournalVersion, OfAPath) {
  testing::TempDir dir;
  testing::write_text(dir / "f", "abcd");
  auto v = file_version_of_path(dir / "f");
  // The outer check is for an error and the inner one for a missing item, so reaching the stamp
  // takes two dereferences.
  ASSERT_TRUE(v && *v);
  const Version first = **v;
  EXPECT_EQ(first.len, 4u);
  EXPECT_TRUE(first.id && first.change_time);
  EXPECT_GT(first.modified_ns, 0);
  // An unchanged file stamps the same, through its path or an open handle.
  EXPECT_EQ(**file_version_of_path(dir / "f"), first);
  auto file = platform::File::open_read(dir / "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file_version_of_handle(*file), first);
  // Rewriting the same length still changes the stamp (the change time moves).
  testing::write_text(dir / "f", "wxyz");
  EXPECT_NE(**file_version_of_path(dir / "f"), first);
  // A folder has a stamp; a missing item, also below a missing folder, has none and no error.
  auto folder = file_version_of_path(dir.path());
  EXPECT_TRUE(folder && *folder);
  // The last path goes below f, which is a regular file, and that too counts as missing instead of
  // an error.
  for (const char* missing : {"/missing", "/missing/below", "/f/below"}) {
    auto none = file_version_of_path(dir.path() + missing);
    ASSERT_TRUE(none) << missing;
    EXPECT_FALSE(*none) << missing;
  }
}

TEST(JournalVersion, TimesBefore1970AreNegative) {
  testing::TempDir dir;
  testing::write_text(dir / "old", "x");
  // 1969-12-31T23:59:59.5Z as Windows ticks.
  ASSERT_TRUE(platform::set_modified(dir / "old", 116444736000000000LL - 5'000'000));
  auto v = file_version_of_path(dir / "old");
  ASSERT_TRUE(v && *v);
  // A tick is 100 ns, so 5,000,000 ticks before 1970 are half a second, or -500,000,000 ns.
  EXPECT_EQ((*v)->modified_ns, -500'000'000);
}

}  // namespace
}  // namespace tw::journal
