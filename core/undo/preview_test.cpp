/*
 * Compares the exact lines of the preview, and their order, with a table of hand-built actions
 * over a temporary folder. Each case wraps real or missing paths in one action; batches also prove
 * that steps are listed backwards while the paths inside a step keep their own order. The remote
 * cases use paths that are only text.
 */
#include "core/undo/preview.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using namespace journal;
using namespace journal::act;
using tw::testing::TempDir;
using tw::testing::write_text;
using Lines = std::vector<std::string>;

TEST(UndoPreview, OneLinePerStepInTheOrderTheUndoTakes) {
  TempDir dir;
  // `b` and `gone` are never written, so cases that name them get the skipped line or the line for
  // a lost backup.
  const std::string a = dir / "a", b = dir / "b", c = dir / "c", gone = dir / "gone";
  write_text(a, "a");
  write_text(c, "c");
  // This path exists but is a folder, which must read the same as a backup that is gone.
  stdfs::create_directories(dir / "backup-folder");
  write_text(dir / "backup", "kept");
  // The two receipts differ only in the backup, which decides between removing the file and
  // restoring it.
  Receipt created{a, {}, {}, std::nullopt};
  Receipt edited{a, {}, {}, Backup{dir / "backup", {}}};
  struct Case {
    const char* name;
    Action action;
    Lines lines;
  } cases[] = {
      {"rename with one item gone",
       {Rename{{{dir / "was-a", a}, {dir / "was-gone", gone}}}},
       {"改回原位:" + a + "  →  " + dir / "was-a", "(略過,現在找不到:" + gone + ")"}},
      {"copy, newest first",
       {Copy{{a, b, c}}},
       {"把複製出來的項目移到資源回收筒:" + c, "(略過,現在找不到:" + b + ")",
        "把複製出來的項目移到資源回收筒:" + a}},
      {"batch, last step first",
       {Batch{{{Mkdir{dir / "X"}}, {Copy{{c}}}}}},
       {"把複製出來的項目移到資源回收筒:" + c, "移除新建的資料夾(裡面有檔案就不移除):" + dir / "X"}},
      {"trash, no existence test",
       {ReplaceFromTrash{{gone, a}}},
       {"從資源回收筒還原:" + gone, "從資源回收筒還原:" + a}},
      {"remote kinds unchanged",
       {Batch{{{SftpTextEdit{"/r/t", std::nullopt}}, {SftpArchive{{"/r/1", "/r/2"}, "/r/z"}}}}},
       {"/r/1", "/r/2", "/r/z", "/r/t"}},
      {"remote copy and permissions",
       {Batch{{{SftpPermissions{{"/p"}}}, {SftpCopy{"/s", "/d"}}, {SftpTextEdit{"/t", "/t.bak"}}}}},
       {"/t", "/t.bak", "/s", "/d", "/p"}},
      {"ai edits", {Batch{{{AiTextEdit{edited}}, {AiTextEdit{created}}}}},
       {"移除 AI 編修新增的檔案：" + a, "還原 AI 編修前的檔案：" + a}},
      {"rewrites whose backup is a file, a folder, gone",
       {Batch{{{ArchiveRewrite{dir / "z.zip", dir / "backup", {}}},
               {ArchiveRewrite{dir / "y.zip", dir / "backup-folder", {}}},
               {FileRewrite{Kept{a, dir / "backup", false, "", std::nullopt}}},
               {FileRewrite{Kept{c, gone, false, "", std::nullopt}}}}}},
       {"(無法還原,存檔前的備份已過期清除:" + c + ")", "把檔案還原成存檔前的版本:" + a,
        "(無法還原,修改前的備份已清除:" + dir / "y.zip" + ")",
        "把壓縮檔還原成修改前的版本:" + dir / "z.zip"}},
      {"empty copy and empty batch", {Batch{{{Copy{}}, {Batch{}}}}}, {}},
      {"bytes that are no UTF-8", {Mkdir{"/d/\xff"}}, {"移除新建的資料夾(裡面有檔案就不移除):/d/\uFFFD"}},
  };
  // A mismatch prints the case name and the loop goes on, so one run shows every failing case.
  for (const auto& c : cases) EXPECT_EQ(undo_preview_lines(c.action), c.lines) << c.name;
}

}  // namespace
}  // namespace tw::undo
