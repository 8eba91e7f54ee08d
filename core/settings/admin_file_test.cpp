/*
 * Runs check_admin_file_folder on real files in scratch folders and compares the outcome,
 * flattened to one string by describe, with an exact expected text. A table of cases shares one
 * root-owned layout, from which each case departs in its own way before naming the path to check.
 * Two further tests cover what the table cannot: a run under an ordinary account, and access lists
 * written as raw attribute bytes. Layouts that must belong to root are passed over or skipped when
 * the tests run as anyone else.
 */
#include "core/settings/admin_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "base/testing/temp_dir.h"
#include "platform/fs.h"

namespace tw::settings {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

// Compared word for word, so a change to the checker's wording must be repeated here. This text is
// for a link as the last folder; the next one is for a detour higher up in the path.
constexpr std::string_view kFolderIsLink =
    "管理員檔所在的資料夾是連結(junction / symlink),不予信任";
constexpr std::string_view kLinkInPath =
    "管理員檔所在資料夾的實際位置與預期不同(路徑中有連結),不予信任";

// Joins the alternative's name and its payload, so one string comparison checks both. A new
// alternative of AdminFileRead needs its own branch, because nothing is returned after the last
// one.
std::string describe(const AdminFileRead& r) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, admin_read::Missing>) return "Missing";
        if constexpr (std::is_same_v<T, admin_read::Trusted>) return "Trusted " + v.bytes;
        if constexpr (std::is_same_v<T, admin_read::Untrusted>) return "Untrusted " + v.message;
        if constexpr (std::is_same_v<T, admin_read::Unreadable>) return "Unreadable " + v.message;
      },
      r);
}

// A POSIX access ACL in the kernel's attribute form: (tag, permissions, id) after a version.
std::string acl_bytes(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  // The version is the number 2 in four bytes, low byte first. Each entry then adds eight: two for
  // the tag, two for the permissions, four for the id. {kUser, 7, 1234} becomes 02 00 07 00 D2 04
  // 00 00, as 1234 is 0x4D2.
  std::string out = {2, 0, 0, 0};
  for (auto [tag, perm, id] : entries) {
    for (std::uint32_t v : {tag, perm}) out += {char(v & 0xFF), char(v >> 8)};
    for (int s = 0; s < 32; s += 8) out += char((id >> s) & 0xFF);
  }
  return out;
}
// kNoId fills the id of entries that name no particular account. The kernel expects entries in
// ascending tag order, and a mask whenever a named user is present.
constexpr std::uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20,
                        kNoId = 0xFFFFFFFF;

// A layout under a scratch folder: <base>/tarnwright/enterprise-ai.json, root's unless a case
// changes it. Each case arranges its variation and names the path to check.
struct Layout {
  std::string base, folder, file;
};

struct Case {
  const char* name;
  // False for paths that are settled before ownership matters, so those cases run under any
  // account.
  bool needs_root;
  std::function<std::string(const Layout&)> arrange;  // the path to check
  std::string want;                                   // describe() of the result, or its start
  // Set where the message goes on after its colon with a reason the table does not spell out.
  bool prefix = false;
};

const Case kCases[] = {
    {"no folder", false, [](const Layout& l) { return l.base + "/missing/enterprise-ai.json"; },
     "Missing"},
    {"no file", true,
     [](const Layout& l) {
       unlink(l.file.c_str());
       return l.file;
     },
     "Missing"},
    {"no file in a folder others may change", true,
     [](const Layout& l) {
       // Absence wins over distrust: with no file there, the open permissions and the foreign
       // owner are not reported.
       unlink(l.file.c_str());
       chmod(l.base.c_str(), 0777);
       chown(l.folder.c_str(), 1000, 0);
       return l.file;
     },
     "Missing"},
    {"trusted", true, [](const Layout& l) { return l.file; }, "Trusted {\"policy\":1}"},
    {"group root may write", true,
     [](const Layout& l) {
       // Group write is accepted here because the group is root's; the same 0775 with gid 100 is
       // refused further down.
       chmod(l.folder.c_str(), 0775);
       chmod(l.file.c_str(), 0664);
       return l.file;
     },
     "Trusted {\"policy\":1}"},
    {"folder is a link", true,
     [](const Layout& l) {
       symlink(l.folder.c_str(), (l.base + "/linked").c_str());
       return l.base + "/linked/enterprise-ai.json";
     },
     "Untrusted " + std::string(kFolderIsLink)},
    {"link above the folder", true,
     [](const Layout& l) {
       // The last folder is a real one and the link lies before it, hence the other message than
       // for a linked folder.
       symlink(l.base.c_str(), (l.base + "/up").c_str());
       return l.base + "/up/tarnwright/enterprise-ai.json";
     },
     "Untrusted " + std::string(kLinkInPath)},
    {"dot-dot in the path", true,
     [](const Layout& l) { return l.folder + "/../tarnwright/enterprise-ai.json"; },
     "Untrusted " + std::string(kLinkInPath)},
    {"folder is a file", true, [](const Layout& l) { return l.file + "/enterprise-ai.json"; },
     "Untrusted 管理員檔所在的位置不是資料夾"},
    {"file is a link", true,
     [](const Layout& l) {
       write_text(l.folder + "/real.json", "{}");
       // The target is a regular file in the same root-owned folder, so the link itself is the
       // reason for the refusal.
       symlink("real.json", (l.folder + "/alias.json").c_str());
       return l.folder + "/alias.json";
     },
     "Untrusted 管理員檔是連結(symlink),不予信任"},
    {"file is a folder", true,
     [](const Layout& l) {
       unlink(l.file.c_str());
       mkdir(l.file.c_str(), 0755);
       return l.file;
     },
     "Unreadable 無法開啟管理員檔:", true},
    {"file is a folder in an untrusted folder", true,
     [](const Layout& l) {
       unlink(l.file.c_str());
       mkdir(l.file.c_str(), 0755);
       // The same failure to open as in the case before, but Unreadable is kept for trustworthy
       // locations, so the open folder turns it into Untrusted.
       chmod(l.folder.c_str(), 0777);
       return l.file;
     },
     "Untrusted 無法開啟管理員檔:", true},
    {"file is a pipe", true,
     [](const Layout& l) {
       unlink(l.file.c_str());
       // No one writes to this pipe, so a plain blocking open would hang the test here.
       mkfifo(l.file.c_str(), 0644);
       return l.file;
     },
     "Untrusted 管理員檔不是一般檔案"},
    {"file of another owner", true,
     [](const Layout& l) {
       chown(l.file.c_str(), 1000, 1000);
       return l.file;
     },
     "Untrusted 管理員檔的擁有者不是 Administrators / SYSTEM / TrustedInstaller(uid 1000)"},
    {"folder of another owner", true,
     [](const Layout& l) {
       chown(l.folder.c_str(), 1000, 0);
       return l.file;
     },
     "Untrusted 管理員檔所在的資料夾的擁有者不是 Administrators / SYSTEM / TrustedInstaller(uid "
     "1000)"},
    {"folder writable by a group", true,
     [](const Layout& l) {
       chown(l.folder.c_str(), 0, 100);
       chmod(l.folder.c_str(), 0775);
       return l.file;
     },
     "Untrusted 管理員檔所在的資料夾可被非管理員帳號修改(gid 100 有寫入 / 刪除 / 改權限的權利)"},
    {"file writable by everyone", true,
     [](const Layout& l) {
       chmod(l.file.c_str(), 0666);
       return l.file;
     },
     "Untrusted 管理員檔可被非管理員帳號修改(others 有寫入 / 刪除 / 改權限的權利)"},
    {"folder above writable by everyone", true,
     [](const Layout& l) {
       // The folder itself stays 0755, but whoever can write to its parent could rename it and put
       // another in its place.
       chmod(l.base.c_str(), 0777);
       return l.file;
     },
     "Untrusted 管理員檔所在的資料夾可被非管理員帳號修改(others 有寫入 / 刪除 / 改權限的權利)"},
    {"sticky folder above", true,
     [](const Layout& l) {
       // With the sticky bit, other accounts cannot rename or remove a folder that root owns, so
       // the open parent does no harm.
       chmod(l.base.c_str(), 01777);
       return l.file;
     },
     "Trusted {\"policy\":1}"},
    {"relative path", false, [](const Layout&) { return std::string("etc/x.json"); },
     "Untrusted 無法開啟管理員檔所在的資料夾:不支援的路徑格式"},
    {"no file name", false, [](const Layout& l) { return l.folder + "/"; },
     "Untrusted 管理員檔的位置不正確"},
};

TEST(AdminFile, Checks) {
  for (const auto& c : kCases) {
    if (c.needs_root && geteuid() != 0) continue;
    // A fresh layout for each case, since arranging one may delete, relink or re-own parts of it.
    TempDir scratch;
    Layout l{scratch.path(), scratch / "tarnwright", scratch / "tarnwright/enterprise-ai.json"};
    chmod(l.base.c_str(), 0755);
    mkdir(l.folder.c_str(), 0755);
    write_text(l.file, "{\"policy\":1}");
    // Set explicitly because the mode of a newly written file depends on the umask.
    chmod(l.file.c_str(), 0644);
    std::string got = describe(check_admin_file_folder(c.arrange(l)));
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// File and folder both belong to the current user here, and the expected message names the file.
TEST(AdminFile, FileOfAnOrdinaryUserIsNotTrusted) {
  if (geteuid() == 0) GTEST_SKIP() << "needs an ordinary account";
  TempDir scratch;
  mkdir((scratch / "tarnwright").c_str(), 0755);
  write_text(scratch / "tarnwright/enterprise-ai.json", "{}");
  EXPECT_EQ(describe(check_admin_file_folder(scratch / "tarnwright/enterprise-ai.json")),
            "Untrusted 管理員檔的擁有者不是 Administrators / SYSTEM / TrustedInstaller(uid " +
                std::to_string(geteuid()) + ")");
}

// A named user's rights count only as far as the mask allows: 7 under mask 5 leaves 5, without the
// write bit 2, while 7 under mask 7 keeps it. An entry for uid 0 may write, as root is trusted
// anyway.
TEST(AdminFile, AccessListEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to build a root-owned layout";
  struct AclCase {
    const char* name;
    std::string acl;
    std::string want;
  } cases[] = {
      {"named user may write",
       acl_bytes({{kUserObj, 7, kNoId},
                  {kUser, 7, 1234},
                  {kGroupObj, 5, kNoId},
                  {kMask, 7, kNoId},
                  {kOther, 5, kNoId}}),
       "Untrusted 管理員檔所在的資料夾可被非管理員帳號修改(uid 1234 有寫入 / 刪除 / 改權限的權利)"},
      {"write taken away by the mask",
       acl_bytes({{kUserObj, 7, kNoId},
                  {kUser, 7, 1234},
                  {kGroupObj, 5, kNoId},
                  {kMask, 5, kNoId},
                  {kOther, 5, kNoId}}),
       "Trusted {}"},
      {"named root user may write",
       acl_bytes({{kUserObj, 7, kNoId},
                  {kUser, 7, 0},
                  {kGroupObj, 5, kNoId},
                  {kMask, 7, kNoId},
                  {kOther, 5, kNoId}}),
       "Trusted {}"},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    chmod(scratch.path().c_str(), 0755);
    std::string folder = scratch / "tarnwright";
    mkdir(folder.c_str(), 0755);
    write_text(folder + "/enterprise-ai.json", "{}");
    chmod((folder + "/enterprise-ai.json").c_str(), 0644);
    // Applied after mkdir, because setting an access list also rewrites the folder's mode bits.
    if (setxattr(folder.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0) != 0)
      GTEST_SKIP() << "no POSIX ACLs on this file system";
    EXPECT_EQ(describe(check_admin_file_folder(folder + "/enterprise-ai.json")), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tw::settings
