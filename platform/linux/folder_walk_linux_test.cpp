#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/linux/test_dirs.h"

namespace tw::platform {
namespace {

using tw::testing::TempDir;

// Makes openat2 answer `err` on the calling thread from now on, as a sandbox that does not know
// the call does. False when the filter cannot be installed.
bool refuse_openat2(int err) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & 0xffff)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What opening each entry of a folder gives.
std::map<std::string, std::string> open_each(const std::string& dir,
                                             const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  auto parent = WalkFolder::open_root(dir);
  if (!parent) return out;
  for (const std::string& name : names) {
    auto child = parent->open_child(name.c_str());
    const int code = child ? 0 : child.error().os_code;
    out[name] = code == 0                   ? "opened"
                : code == kErrNotSameDevice ? "mount point"
                : code == kErrFileNotFound  ? "missing"
                : code == windows_error_code(ELOOP) || code == windows_error_code(ENOTDIR)
                    ? "refused"
                    : "error " + std::to_string(code);
  }
  return out;
}

// A folder, a link to it, a file, a missing name and, where this process may mount, a memory
// file system and a bind mount of the folder: only the folder opens, with or without openat2.
TEST(WalkFolder, OpensFoldersOnlyNeverLinksOrMounts) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory(dir / "folder");
  tw::testing::write_text(dir / "folder/inside", "x");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  tw::testing::write_text(dir / "file", "abc");
  std::map<std::string, std::string> expected = {
      {"folder", "opened"},
      {"link", "refused"},
      {"file", "refused"},
      {"missing", "missing"},
  };
  std::optional<tw::testing::Unmount> tmpfs, bound;
  std::filesystem::create_directory(dir / "tmpfs");
  std::filesystem::create_directory(dir / "bound");
  if (!tw::testing::mount_tmpfs(dir / "tmpfs")) {
    tmpfs.emplace(dir / "tmpfs");
    ASSERT_EQ(::mount((dir / "folder").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr),
              0);
    bound.emplace(dir / "bound");
    expected["tmpfs"] = "mount point";
    expected["bound"] = "mount point";
  }
  std::vector<std::string> names;
  for (const auto& [name, code] : expected) names.push_back(name);

  EXPECT_EQ(open_each(dir.path(), names), expected);
  for (int err : {ENOSYS, EPERM}) {
    SCOPED_TRACE(err);
    std::map<std::string, std::string> without;
    bool filtered = false;
    std::thread([&] {
      filtered = refuse_openat2(err);
      if (filtered) without = open_each(dir.path(), names);
    }).join();
    if (!filtered) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    EXPECT_EQ(without, expected);
  }
}

TEST(WalkFolder, RootRefusesLinksAndFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  tw::testing::write_text(dir / "file", "abc");
  EXPECT_TRUE(WalkFolder::open_root(dir / "folder"));
  // The kernel answers ENOTDIR for both: nothing is opened through the link.
  EXPECT_EQ(WalkFolder::open_root(dir / "link").error().os_code, windows_error_code(ENOTDIR));
  EXPECT_EQ(WalkFolder::open_root(dir / "file").error().os_code, windows_error_code(ENOTDIR));
  EXPECT_EQ(WalkFolder::open_root(dir / "gone").error().os_code, kErrFileNotFound);
}

// More entries than one read of the buffer holds: every one is listed once, "." and ".." never,
// with the kind the listing tells; examining gives the kind and the logical size.
TEST(FolderLister, ListsEveryEntryOnceAcrossReads) {
  TempDir dir;
  const std::string name_tail(100, 'n');
  std::map<std::string, EntryKind> expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = std::to_string(i) + name_tail;
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, i), 0);
    ::close(fd);
    expected[name] = EntryKind::File;
  }
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("sub", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  expected["sub"] = EntryKind::Folder;
  expected["link"] = EntryKind::Link;
  expected["pipe"] = EntryKind::Other;

  auto folder = WalkFolder::open_root(dir.path());
  ASSERT_TRUE(folder);
  FolderLister lister;
  // The lister is started twice, as a worker reuses it for one folder after another.
  for (int round = 0; round < 2; ++round) {
    auto again = WalkFolder::open_root(dir.path());
    ASSERT_TRUE(again);
    lister.start(*again);
    std::map<std::string, EntryKind> seen;
    ListedEntry entry;
    FolderLister::Step step;
    while ((step = lister.next(entry)) == FolderLister::Step::Entry) {
      EXPECT_TRUE(seen.emplace(entry.name, entry.kind).second) << entry.name;
      auto facts = examine_entry(*again, entry.name);
      ASSERT_TRUE(facts) << entry.name;
      EXPECT_EQ(facts->kind, expected[entry.name]) << entry.name;
      if (facts->kind == EntryKind::File) {
        EXPECT_EQ(facts->size, std::stoull(entry.name)) << entry.name;
      }
    }
    EXPECT_EQ(step, FolderLister::Step::End);
    // Read to the end, it stays at the end.
    EXPECT_EQ(lister.next(entry), FolderLister::Step::End);
    EXPECT_EQ(seen, expected);
  }
  EXPECT_EQ(examine_entry(*folder, "gone").error().os_code, kErrFileNotFound);
}

// What a tree walk met, each as "<event> <path below the root>", events in walk order.
struct TreeLog {
  std::vector<std::string> events;
  std::map<const WalkFolder*, std::string> paths;  // the path of each open folder
  TreeVisit visit(std::function<void(const TreeEntry&)> on_entry = {}) {
    TreeVisit v;
    const auto path_of = [this](const TreeEntry& e) {
      const std::string& at = paths[e.folder];
      return at.empty() ? std::string(e.name) : at + "/" + e.name;
    };
    v.entry = [this, path_of, on_entry](const TreeEntry& e) {
      events.push_back((e.kind == EntryKind::Folder ? "folder "
                        : e.kind == EntryKind::Link ? "link "
                                                    : "file ") +
                       path_of(e));
      if (on_entry) on_entry(e);
      return TreeStep::Continue;
    };
    v.entered = [this, path_of](const WalkFolder& opened, const TreeEntry& e) {
      paths[&opened] = path_of(e);
      return TreeStep::Continue;
    };
    v.left = [this, path_of](const TreeEntry& e) {
      events.push_back("left " + path_of(e));
      return TreeStep::Continue;
    };
    v.failed = [this, path_of](const TreeEntry& e, const Error& err) {
      events.push_back((err.os_code == kErrNotSameDevice ? "not entered " : "refused ") +
                       path_of(e));
      return TreeStep::Continue;
    };
    return v;
  }
};

TEST(WalkTree, VisitsBeforeAndAfterContentsNeverThroughLinksOrMounts) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directories(dir / "a/b");
  std::filesystem::create_symlink("a", dir / "to-a");
  { std::ofstream(dir / "a/b/f") << "x"; }
  std::filesystem::create_directory(dir / "mnt");
  tw::testing::Unmount unmount{dir / "mnt"};
  const bool mounted = !tw::testing::mount_tmpfs(dir / "mnt");
  if (mounted) std::ofstream(dir / "mnt/inside") << "y";

  auto root = WalkFolder::open_root(dir.path());
  ASSERT_TRUE(root);
  TreeLog log;
  ASSERT_TRUE(walk_tree(*root, log.visit()));
  // Sibling order is the file system's: compare each branch's events.
  std::vector<std::string> a_branch, others;
  for (const auto& e : log.events)
    (e.find(" a") != std::string::npos ? a_branch : others).push_back(e);
  EXPECT_EQ(a_branch, (std::vector<std::string>{"folder a", "folder a/b", "file a/b/f", "left a/b",
                                                "left a"}));
  std::sort(others.begin(), others.end());
  if (mounted)
    EXPECT_EQ(others, (std::vector<std::string>{"folder mnt", "link to-a", "not entered mnt"}));
  else
    EXPECT_EQ(others, (std::vector<std::string>{"folder mnt", "left mnt", "link to-a"}));

  // Stop ends the walk at once, as a success.
  int entries = 0;
  TreeVisit stop;
  stop.entry = [&](const TreeEntry&) {
    return ++entries == 2 ? TreeStep::Stop : TreeStep::Continue;
  };
  EXPECT_TRUE(walk_tree(*root, stop));
  EXPECT_EQ(entries, 2);
}

TEST(WalkTree, AFolderSwappedForALinkAfterItWasListedIsNotFollowed) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directories(dir / "tree/sub");
  std::filesystem::create_directories(dir / "outside");
  { std::ofstream(dir / "outside/secret") << "s"; }
  auto root = WalkFolder::open_root(dir / "tree");
  ASSERT_TRUE(root);
  TreeLog log;
  // Between the listing and the opening, "sub" becomes a link to a folder outside the tree.
  ASSERT_TRUE(walk_tree(*root, log.visit([&](const TreeEntry& e) {
    if (std::string_view(e.name) != "sub") return;
    std::filesystem::rename(dir / "tree/sub", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/sub");
  })));
  EXPECT_EQ(log.events, (std::vector<std::string>{"folder sub", "refused sub"}));

  // An error the caller does not pass over ends the walk with it.
  std::filesystem::create_directory(dir / "tree/again");
  TreeVisit strict;
  strict.entry = [&](const TreeEntry& e) {
    if (std::string_view(e.name) == "again") {
      std::filesystem::remove(dir / "tree/again");
      std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/again");
    }
    return TreeStep::Continue;
  };
  strict.failed = [](const TreeEntry&, const Error&) { return TreeStep::Stop; };
  auto r = walk_tree(*root, strict);
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tw::platform
