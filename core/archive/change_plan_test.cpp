// Change plans over archives made by the zip tool: the name rules, what each kind of request
// plans and refuses, and the conflict rules of additions.
#include "core/archive/change_plan.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/vpath/names.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using transfer::Policy;
using tw::testing::TempDir;

// The expected texts are taken from the name rule itself, so the tables below check that a plan
// passes that rule's own wording on. An accepted name gives an empty string, which the table in
// Refusals reads as "planned".
std::string vpath_refusal(std::string_view name) {
  const auto refusal = vpath::check_file_name(name);
  return refusal ? std::string(*refusal) : std::string();
}

TEST(InnerPath, NormalisesSeparatorsAndDots) {
  // Only separators and single dots are tidied. A ".." is kept rather than resolved: "a/./../b"
  // loses its "." but comes out as "a/../b", not "b".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a//./b/", "a/b"},    {".", ""}, {"a\\b\\c.txt", "a/b/c.txt"},
      {"../x", "../x"},       {"", ""},  {"./", ""},
      {"a/./../b", "a/../b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_inner_path(in), want) << in;
}

// Removal ignores case while renaming does not. "A/x.txt" falls under the removed folder "a", but
// "docs/r.txt" is left alone by a rename of "Docs".
TEST(ChangePlan, KeepAndRenamedName) {
  ArchiveChangePlan plan;
  plan.removed_names = {"x.txt"};
  plan.removed_folders = {"a"};
  plan.rename = RenamePair{"Docs", "Papers"};
  const struct {
    std::string_view name;
    bool keep;
    std::string_view renamed;
  } cases[] = {
      {"X.TXT", false, "X.TXT"},
      {"a", false, "a"},
      {"A/x.txt", false, "A/x.txt"},
      {"ab/x.txt", true, "ab/x.txt"},  // a prefix that is no folder
      {"Docs", true, "Papers"},
      {"Docs/r.txt", true, "Papers/r.txt"},
      {"docs/r.txt", true, "docs/r.txt"},  // the rename matches the stored case only
      {"Docsx", true, "Docsx"},
  };
  // Both calls run on every row, removed names included, because the two answers are independent:
  // a removed name still comes back from renamed_name unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(plan.keep(c.name), c.keep) << c.name;
    EXPECT_EQ(plan.renamed_name(c.name), c.renamed) << c.name;
  }
}

// An archive made by the zip tool from a folder tree; files are "name=content" pairs.
struct ZipFixture {
  // Declared before `zip`, whose initializer uses it; members are initialized in declaration
  // order. The folder also has to live as long as the fixture, since each plan reads the archive
  // from it.
  TempDir dir;
  std::string zip = dir / "t.zip";

  // `setup` runs inside src and is chained with &&, so a failing step fails the expectation
  // instead of packing half a tree. Packing "." from within src gives member names without a
  // "src/" prefix.
  explicit ZipFixture(const std::string& setup) {
    EXPECT_EQ(
        run_shell(dir.path(), "mkdir src && cd src && " + setup + " && zip -qr ../t.zip .").code,
        0);
  }
  // Without an asker a plan has nobody to put a conflict to. Tests call this several times on one
  // zip and count on each plan starting from the same members.
  Result<ArchiveChangePlan> plan(const ArchiveChangeRequest& req, AskDelegate* asker = nullptr) {
    return plan_archive_changes(zip, req, asker, {});
  }
};

// A folder gets a trailing slash, so an expected list tells an added folder from an added file of
// the same name.
std::vector<std::string> names_of(const std::vector<PlannedAddition>& adds) {
  std::vector<std::string> out;
  for (const auto& a : adds) out.push_back(a.name + (a.is_dir ? "/" : ""));
  return out;
}

TEST(PlanDelete, FilesAndFoldersByKey) {
  ZipFixture f("mkdir a && echo 1 > a/x.txt && echo 2 > B.txt");
  // Two spellings of one folder both count; an unknown name is a warning.
  auto plan = f.plan(DeleteRequest{{"a/", "A", "b.TXT", "nope"}});
  ASSERT_TRUE(plan) << plan.error().message;
  // Two for the folder "a", asked for as "a/" and "A", and one for B.txt. The member a/x.txt goes
  // with its folder, as the keep check below shows.
  EXPECT_EQ(plan->report.removed, 3u);
  // The lowered key is stored, neither the request's "b.TXT" nor the member's "B.txt".
  EXPECT_EQ(plan->removed_names, (std::set<std::string>{"b.txt"}));
  EXPECT_EQ(plan->removed_folders, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(plan->report.errors, (std::vector<std::string>{"nope: 壓縮檔內找不到"}));
  EXPECT_FALSE(plan->keep("a/x.txt"));

  // An unknown name is a mere warning beside one that is found, but with no hit at all the plan
  // fails, just as for an empty request.
  EXPECT_EQ(f.plan(DeleteRequest{{"nope"}}).error().message, "壓縮檔內找不到要刪除的項目");
  EXPECT_EQ(f.plan(DeleteRequest{}).error().message, "壓縮檔內找不到要刪除的項目");
  // "/./" normalises to the empty path, which is the archive's root. It refuses the whole request,
  // although B.txt beside it could be deleted.
  EXPECT_EQ(f.plan(DeleteRequest{{"B.txt", "/./"}}).error().message,
            "不能刪除整個壓縮檔的內容;要刪除壓縮檔請離開壓縮檔後刪除它");
}

TEST(PlanMkdirAndRename, Refusals) {
  ZipFixture f("mkdir -p Docs/sub && echo r > Docs/Readme.TXT && echo o > other.txt");
  // The old path of a rename is found without regard to case, yet the new name is compared with
  // the stored one exactly. So "readme.txt" for Readme.TXT is planned, while "Readme.TXT" is no
  // change even when the request spells the old path in lower case. For "../other.txt" the refusal
  // of ".." comes ahead of the one for the slash.
  const struct {
    ArchiveChangeRequest req;
    std::string error;  // empty: planned
  } cases[] = {
      {MkdirRequest{"new/deeper"}, ""},
      {MkdirRequest{"/./"}, "名稱是空的"},
      {MkdirRequest{"docs"}, "已有同名項目"},  // an implied folder, another case
      {MkdirRequest{"x/a:b"}, vpath_refusal("a:b")},
      {RenameRequest{"Docs/Readme.TXT", "readme.txt"}, ""},  // a change of case only
      {RenameRequest{"docs/readme.txt", "Readme.TXT"}, "名稱沒有改變"},
      {RenameRequest{"Docs/Readme.TXT", "x/y"}, "名稱不可包含 / 或 \\"},
      {RenameRequest{"Docs/Readme.TXT", "a:b"}, vpath_refusal("a:b")},
      {RenameRequest{"Docs/Readme.TXT", "../other.txt"}, vpath_refusal("..")},
      {RenameRequest{"other.txt", "DOCS"}, "已有同名項目"},
      {RenameRequest{"missing", "m"}, "壓縮檔內找不到這個項目"},
      {RenameRequest{"/", "m"}, "壓縮檔內找不到這個項目"},
  };
  for (const auto& c : cases) {
    auto plan = f.plan(c.req);
    // "(planned)" stands in for the message when a plan succeeds against expectation, so the row
    // fails with a readable difference and no error is read from a success.
    if (c.error.empty())
      EXPECT_TRUE(plan) << plan.error().message;
    else
      EXPECT_EQ(plan ? "(planned)" : plan.error().message, c.error);
  }
  auto renamed = f.plan(RenameRequest{"docs", "Papers"});
  ASSERT_TRUE(renamed);
  // The request said "docs", but the plan must carry the stored "Docs": renamed_name compares case
  // exactly and would otherwise match no member.
  EXPECT_EQ(renamed->rename->old_path, "Docs");
  EXPECT_EQ(renamed->rename->new_path, "Papers");
  // Counts the item asked for, not the members below Docs whose paths change with it.
  EXPECT_EQ(renamed->report.renamed, 1u);
  auto made = f.plan(MkdirRequest{"new/deeper"});
  ASSERT_TRUE(made);
  // Only the deepest folder is planned. "new" gets no entry of its own and is implied by the
  // longer name.
  EXPECT_EQ(names_of(made->additions), (std::vector<std::string>{"new/deeper/"}));
  EXPECT_EQ(made->report.added, 1u);
}

// The asking side of a job, answering from a list and keeping the questions.
class ScriptedAsker final : public AskDelegate {
 public:
  std::deque<json> answers;
  std::vector<json> questions;
  Result<json> ask(std::string_view kind, const json& q, const CancelToken&) override {
    EXPECT_EQ(kind, "conflict");
    questions.push_back(q);
    // A question beyond the script ends as a cancellation, so a plan that asks too often fails its
    // test instead of asking on without end.
    if (answers.empty()) return fail(cancelled_error());
    json a = answers.front();
    answers.pop_front();
    return a;
  }
};

TEST(PlanAdd, ConflictPolicies) {
  // Each touch has to follow the echo that would reset the time. 12:00:00 lies on an even second,
  // which the two-second steps of a DOS time hold exactly; the Newer row depends on that.
  ZipFixture f(
      "echo old > report.txt && echo old > n.txt && touch -d '2020-01-01 12:00:00' "
      "n.txt && touch -d '2019-01-01' report.txt");
  TempDir local;
  tw::testing::write_text(local / "report.txt", "new");
  tw::testing::write_text(local / "n.txt", "new");
  // Puts n.txt exactly 2000 ms after its member. The local report.txt keeps the time of writing,
  // long after the member's 2019.
  ASSERT_EQ(run_shell(local.path(), "touch -d '2020-01-01 12:00:02' n.txt").code, 0);
  const std::vector<std::string> sources{local / "report.txt", local / "n.txt"};
  const struct {
    Policy policy;
    std::vector<std::string> written;
    std::uint64_t added, replaced, skipped;
  } cases[] = {
      {Policy::Overwrite, {"report.txt", "n.txt"}, 0, 2, 0},
      {Policy::Skip, {}, 0, 0, 2},
      // 2000 ms newer is not more than 2000 ms.
      {Policy::Newer, {"report.txt"}, 0, 1, 1},
      {Policy::Rename, {"report (2).txt", "n (2).txt"}, 2, 0, 0},
      {Policy::Ask, {}, 0, 0, 2},  // nobody to ask
  };
  // In every row added, replaced and skipped sum to the two sources. A file kept under a new name
  // counts as added, not replaced.
  for (const auto& c : cases) {
    auto plan = f.plan(AddRequest{tw::fs::parse_places(sources), "", std::nullopt, c.policy});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(names_of(plan->additions), c.written) << int(c.policy);
    EXPECT_EQ(plan->report.added, c.added) << int(c.policy);
    EXPECT_EQ(plan->report.replaced, c.replaced) << int(c.policy);
    EXPECT_EQ(plan->report.skipped, c.skipped) << int(c.policy);
    // An overwrite is planned as an addition plus the removal of the old member, so each replaced
    // file leaves one name here.
    EXPECT_EQ(plan->removed_names.size(), c.replaced);
  }
}

TEST(PlanAdd, RenamePolicyCountsOnAcrossRequests) {
  ZipFixture f("echo a > report.txt && echo b > 'report (2).txt' && echo c > a.tar.gz");
  TempDir local;
  tw::testing::write_text(local / "report.txt", "x");
  tw::testing::write_text(local / "a.tar.gz", "x");
  auto plan = f.plan(AddRequest{tw::fs::parse_places({local / "report.txt", local / "a.tar.gz"}),
                                "", std::nullopt, Policy::Rename});
  ASSERT_TRUE(plan);
  // "report (2).txt" is taken, so the count goes on to 3. The number goes before the last
  // extension only, which splits a.tar.gz into "a.tar" and "gz".
  EXPECT_EQ(names_of(plan->additions),
            (std::vector<std::string>{"report (3).txt", "a.tar (2).gz"}));
}

TEST(PlanAdd, FoldersMergeTheArchiveItselfIsRefusedAndMasksPrune) {
  ZipFixture f("mkdir docs && echo o > docs/a.txt && echo f > file");
  TempDir local;
  ASSERT_EQ(run_shell(local.path(),
                      "mkdir -p docs/keep docs/empty docs/skip && echo n > docs/a.txt && "
                      "echo b > docs/b.txt && echo k > docs/keep/k.txt && echo i > docs/keep/i.png "
                      "&& echo s > docs/skip/s.txt && mkdir file && echo z > file/z.txt")
                .code,
            0);
  // The existing folder docs merges; its a.txt meets the policy; the folder "file" is blocked
  // by the member file.
  auto plan = f.plan(AddRequest{tw::fs::parse_places({local / "docs", local / "file"}), "",
                                std::nullopt, Policy::Skip});
  ASSERT_TRUE(plan);
  auto names = names_of(plan->additions);
  // Sorted because the order in which a folder is walked is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"docs/b.txt", "docs/empty/", "docs/keep/", "docs/keep/i.png",
                                      "docs/keep/k.txt", "docs/skip/", "docs/skip/s.txt"}));
  // The one skipped item is docs/a.txt. The blocked folder is reported once as an error, and its
  // z.txt appears neither in the additions nor in the counts.
  EXPECT_EQ(plan->report.skipped, 1u);
  EXPECT_EQ(plan->report.errors,
            (std::vector<std::string>{"file: 壓縮檔內已有同名的檔案,不能放入同名資料夾"}));

  // Only .txt files, and not below skip/: folders without such a file below them go.
  transfer::ItemFilter mask{{"*.txt"}, {}, {"skip"}};
  auto masked =
      f.plan(AddRequest{tw::fs::parse_places({local / "docs"}), "in", mask, Policy::Skip});
  ASSERT_TRUE(masked);
  // Below "in" nothing exists yet, so docs/a.txt meets no conflict and "in/docs/" is planned as
  // new. docs/skip is left out although s.txt fits the mask.
  names = names_of(masked->additions);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in/docs/", "in/docs/a.txt", "in/docs/b.txt",
                                             "in/docs/keep/", "in/docs/keep/k.txt"}));

  EXPECT_EQ(f.plan(AddRequest{tw::fs::parse_places({f.zip}), "", std::nullopt, Policy::Skip})
                .error()
                .message,
            "不能把壓縮檔放進它自己");
  EXPECT_EQ(
      f.plan(AddRequest{tw::fs::parse_places({local / "nope"}), "", std::nullopt, Policy::Skip})
          .error()
          .message,
      "找不到:" + local / "nope");
  EXPECT_EQ(
      f.plan(AddRequest{tw::fs::parse_places({f.zip + ">/docs"}), "", std::nullopt, Policy::Skip})
          .error()
          .message,
      "不能從壓縮檔直接複製到另一個壓縮檔,請先解壓縮");
  EXPECT_EQ(
      f.plan(AddRequest{tw::fs::parse_places({local / "docs"}), "file", std::nullopt, Policy::Skip})
          .error()
          .message,
      "目的地在壓縮檔內是檔案,不是資料夾");
  // A folder that holds the archive: the archive alone is passed over.
  auto in_dir =
      f.plan(AddRequest{tw::fs::parse_places({f.dir.path()}), "", std::nullopt, Policy::Skip});
  ASSERT_TRUE(in_dir);
  // Items of a source folder are named from that folder's own last component, so the expected
  // warning needs the scratch folder's generated name.
  const std::string top = f.dir.path().substr(f.dir.path().rfind('/') + 1);
  EXPECT_EQ(in_dir->report.errors,
            (std::vector<std::string>{top + "/t.zip: 不能把壓縮檔放進它自己"}));
}

TEST(PlanAdd, AskedConflicts) {
  ZipFixture f("echo o > a.txt && echo o > b.txt && echo o > c.txt");
  TempDir local;
  for (auto n : {"a.txt", "b.txt", "c.txt"}) tw::testing::write_text(local / n, "new");
  const std::vector<std::string> sources{local / "a.txt", local / "b.txt", local / "c.txt"};
  ScriptedAsker asker;
  // The first three answers all go to a.txt: "b.txt" is a member already, "bad:name" breaks the
  // name rule, and "A2.txt" is accepted. The fourth answers for b.txt and settles c.txt too.
  asker.answers = {json{{"kind", "renameTo"}, {"name", "b.txt"}},     // taken: asked again
                   json{{"kind", "renameTo"}, {"name", "bad:name"}},  // refused: asked again
                   json{{"kind", "renameTo"}, {"name", "A2.txt"}}, json{{"kind", "overwriteAll"}}};
  auto plan =
      f.plan(AddRequest{tw::fs::parse_places(sources), "", std::nullopt, Policy::Ask}, &asker);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(names_of(plan->additions), (std::vector<std::string>{"A2.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(plan->report.replaced, 2u);
  EXPECT_EQ(plan->report.added, 1u);
  ASSERT_EQ(asker.questions.size(), 4u);  // c.txt was not asked: the policy is overwrite now
  EXPECT_EQ(asker.questions[0]["dst"], f.zip + ">/a.txt");
  EXPECT_EQ(asker.questions[0]["src"], local / "a.txt");
  EXPECT_EQ(asker.questions[0]["note"], nullptr);
  // The whole question but the times and which is newer, which the fixture's clock gives.
  json first = asker.questions[0];
  EXPECT_TRUE(first["srcModified"].is_number_integer());
  EXPECT_TRUE(first["dstModified"].is_number_integer());
  EXPECT_TRUE(first["newer"].is_string());
  for (auto key : {"srcModified", "dstModified", "newer"}) first.erase(key);
  // The sizes tell the two sides apart: echo wrote "o" and a newline, 2 bytes, while the local
  // file is the 3 bytes of "new". The paths go through dump() so that both sides are escaped
  // alike.
  EXPECT_EQ(first.dump(), R"({"dst":)" + json(f.zip + ">/a.txt").dump() +
                              R"(,"dstIsDir":false,"dstSize":2,"note":null,"src":)" +
                              json(local / "a.txt").dump() + R"(,"srcIsDir":false,"srcSize":3})");
  // The reason an answer was turned down comes back as the note of the next question, hence the
  // null in the first.
  EXPECT_EQ(asker.questions[1]["note"], "已有同名項目");
  EXPECT_EQ(asker.questions[2]["note"], vpath_refusal("bad:name"));

  // The earlier four answers are used up, so this is the first one taken. Cancelling fails the
  // whole plan rather than skipping one file.
  asker.answers = {json{{"kind", "cancel"}}};
  EXPECT_TRUE(is_cancelled(
      f.plan(AddRequest{tw::fs::parse_places(sources), "", std::nullopt, Policy::Ask}, &asker)
          .error()));
}

TEST(PlanAdd, TwoFilesOfOneNameInOneRequestAreBothKept) {
  ZipFixture f("echo o > o.txt");
  TempDir local;
  ASSERT_EQ(run_shell(local.path(), "mkdir a b && echo 1 > a/x.txt && echo 2 > b/x.txt").code, 0);
  // Neither x.txt is in the archive; the second collides with the first one's planned addition.
  // Even under Overwrite it gets a free name, as replacing would lose a file of the same request,
  // and one entry in errors goes with it.
  auto plan = f.plan(AddRequest{tw::fs::parse_places({local / "a/x.txt", local / "b/x.txt"}), "",
                                std::nullopt, Policy::Overwrite});
  ASSERT_TRUE(plan);
  EXPECT_EQ(names_of(plan->additions), (std::vector<std::string>{"x.txt", "x (2).txt"}));
  EXPECT_EQ(plan->report.errors.size(), 1u);
}

}  // namespace
}  // namespace tw::archive

namespace tw::archive {
namespace {

// The report's page form: counts, warnings and the backup in their order; a backup path that is
// no valid text is refused rather than written changed.
TEST(ArchiveEditReport, PageForm) {
  ArchiveEditReport report;
  report.added = 2;
  report.removed = 1;
  report.errors = {"a.txt: busy"};
  report.entries = 7;
  report.changed = true;
  auto j = report.to_json();
  ASSERT_TRUE(j);
  // Compared as text to hold the key order as well as the values; a backup that is not set is
  // written as null, not left out.
  EXPECT_EQ(to_json_text(*j),
            R"({"added":2,"replaced":0,"skipped":0,"removed":1,"renamed":0,)"
            R"("errors":["a.txt: busy"],"entries":7,"changed":true,"backup":null})");
  report.backup = "/b/old.zip";
  EXPECT_EQ((*report.to_json())["backup"], "/b/old.zip");
  // The byte 0xFF occurs in no valid UTF-8 text. The "." after it ends the hex escape, as it is no
  // hex digit.
  report.backup = "/b/\xFF.zip";
  EXPECT_FALSE(report.to_json());
}

}  // namespace
}  // namespace tw::archive
