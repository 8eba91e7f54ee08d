#include "core/output/placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "platform/linux/test_dirs.h"
#include "platform/trash.h"

namespace tw::output {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

constexpr std::string_view kToken64 =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool is_token_text(std::string_view text, std::string_view marker) {
  if (text.size() != marker.size() + 1 + 64 || text.substr(0, marker.size()) != marker ||
      text[marker.size()] != ':')
    return false;
  for (char c : text.substr(marker.size() + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string token_of(std::string_view refusal) {
  return std::string(refusal.substr(refusal.find(':') + 1));
}

// Entries of `dir` whose name starts with a scratch prefix (folder or file).
int scratch_left_in(const std::string& dir) {
  int n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kTempFolderPrefix) || name.starts_with(kTempFilePrefix)) ++n;
  }
  return n;
}

void set_mtime(const std::string& path, time_t sec) {
  struct utimbuf t {
    sec, sec
  };
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

TEST(Placement, FingerprintAndTokenDependOnEveryField) {
  journal::Version v;
  v.len = 10;
  v.modified_ns = 5;
  const std::string base = version_fingerprint(v);
  EXPECT_EQ(base.size(), 64u);
  auto w = v;
  w.change_time = 0;
  // An absent change time is written as 0: the same bytes.
  EXPECT_EQ(version_fingerprint(w), base);
  for (auto change :
       {+[](journal::Version& x) { x.len = 11; }, +[](journal::Version& x) { x.modified_ns = -5; },
        +[](journal::Version& x) { x.change_time = 7; },
        +[](journal::Version& x) { x.id = journal::FileId{}; }}) {
    auto y = v;
    change(y);
    EXPECT_NE(version_fingerprint(y), base);
  }
  EXPECT_NE(destination_token("/a/x.docx", v), destination_token("/a/y.docx", v));
  EXPECT_EQ(file_exists_marker("/a/x", v, false), "EXISTS");
  EXPECT_EQ(file_exists_marker("/a/x", v, true), "EXISTS:" + destination_token("/a/x", v));
}

TEST(Placement, ReplaceArgumentForms) {
  const json t = true, f = false, s = "abc", n = nullptr, num = 3;
  EXPECT_EQ(replace_arg_from_json(nullptr)->kind, ReplaceArg::Kind::Absent);
  EXPECT_EQ(replace_arg_from_json(&n)->kind, ReplaceArg::Kind::Absent);
  EXPECT_TRUE(replace_arg_from_json(&t)->flag);
  EXPECT_EQ(replace_arg_from_json(&f)->kind, ReplaceArg::Kind::Flag);
  EXPECT_EQ(replace_arg_from_json(&s)->token, "abc");
  EXPECT_FALSE(replace_arg_from_json(&num));
}

// Every answer of the destination check, for a missing and an existing destination.
TEST(Placement, ConfirmSaveTargetAnswers) {
  TempDir dir;
  const std::string there = dir / "there.txt", missing = dir / "missing.txt";
  write_text(there, "old");
  const auto v = *journal::file_version_of_path(there);
  const std::string good = destination_token(there, **&v);
  const std::string of_other_path = destination_token(missing, **&v);
  struct Case {
    const char* name;
    std::string path;
    ReplaceArg replace;
    // The refusal text, "EXISTS:"/"CHANGED:" meaning that marker with some token; empty: success.
    std::string refusal;
    bool token_mode = false;
    bool has_version = false;
  };
  const Case cases[] = {
      {"new name, no replace", missing, ReplaceArg::absent(), "", true, false},
      {"new name, flag", missing, ReplaceArg::with_flag(true), "", false, false},
      {"new name, token of a vanished file", missing, ReplaceArg::with_token(good),
       std::string(kChangedSinceText)},
      {"existing, no replace", there, ReplaceArg::absent(), "EXISTS:"},
      {"existing, flag true", there, ReplaceArg::with_flag(true), "", false, true},
      {"existing, flag false", there, ReplaceArg::with_flag(false), "EXISTS"},
      {"existing, its token", there, ReplaceArg::with_token(good), "", true, true},
      {"existing, a made-up token", there, ReplaceArg::with_token(std::string(kToken64)),
       "CHANGED:"},
      {"existing, another path's token", there, ReplaceArg::with_token(of_other_path), "CHANGED:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = confirm_save_target(c.path, c.replace);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->token_mode, c.token_mode);
      EXPECT_EQ(r->confirmed_version.has_value(), c.has_version);
    } else if (c.refusal.back() == ':') {
      ASSERT_FALSE(r);
      const std::string marker = c.refusal.substr(0, c.refusal.size() - 1);
      EXPECT_TRUE(is_token_text(r.error().message, marker)) << r.error().message;
      // The token always names the current state.
      EXPECT_EQ(token_of(r.error().message), good);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.refusal);
    }
  }
  EXPECT_FALSE(save_target_token(missing)->confirmed_version);
  EXPECT_EQ(save_target_token(there).error().message, "EXISTS");
}

TEST(Placement, FolderAndLinkToFolderAreRefused) {
  TempDir dir;
  stdfs::create_directory(dir / "sub");
  stdfs::create_directory_symlink(dir / "sub", dir / "link");
  for (const auto* name : {"sub", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(confirm_save_target(dir / name, ReplaceArg::with_flag(true)).error().message,
              kIsFolderText);
    EXPECT_EQ(save_target_token(dir / name).error().message, kIsFolderText);
  }
}

// Where a placement's output is written first: a scratch folder beside the destination, or a new
// file beside it (the way of a rewrite).
enum class Scratch { Folder, File };

// The output `bytes` written at a scratch place of that kind beside `dest`, held until dropped.
struct Written {
  std::optional<TempOutput> folder;
  std::optional<TempFile> file;
  std::string output;  // empty when it could not be made
};

Written written_beside(const std::string& dest, Scratch kind, std::string_view bytes) {
  Written w;
  if (kind == Scratch::Folder) {
    auto temp = temp_output_in(dest, "txt");
    if (!temp) return w;
    w.folder.emplace(std::move(*temp));
    write_text(w.folder->output(), bytes);
    w.output = w.folder->output();
  } else {
    auto temp = temp_file_beside(dest);
    if (!temp || !temp->file().write_all(bytes)) return w;
    w.file.emplace(std::move(*temp));
    w.output = w.file->path();
  }
  return w;
}

struct Road {
  TempDir dir;
  platform::TrashPlaces places{dir / "Trash"};

  // One save: the whole road from the check to the placement; the scratch folder is dropped.
  Result<void> save(const std::string& dest, const ReplaceArg& replace, std::string_view bytes) {
    const auto confirmed = TW_TRY(confirm_save_target(dest, replace));
    auto temp = TW_TRY(temp_output_in(dest, "txt"));
    write_text(temp.output(), bytes);
    return safe_replace_output(confirmed, temp.output(), dest, places);
  }

  std::vector<platform::TrashEntry> trashed() { return platform::list_trash(places.home_trash); }
};

TEST(Placement, NewNameThenTokenReplacesAndTrashesTheOldFile) {
  Road road;
  const std::string dest = road.dir / "report.txt";
  ASSERT_TRUE(road.save(dest, ReplaceArg::absent(), "first"));
  EXPECT_EQ(read_text(dest), "first");
  EXPECT_TRUE(road.trashed().empty());

  const auto asked = road.save(dest, ReplaceArg::absent(), "second");
  ASSERT_FALSE(asked);
  ASSERT_TRUE(is_token_text(asked.error().message, "EXISTS"));
  EXPECT_EQ(read_text(dest), "first");

  ASSERT_TRUE(road.save(dest, ReplaceArg::with_token(token_of(asked.error().message)), "second"));
  EXPECT_EQ(read_text(dest), "second");
  const auto trashed = road.trashed();
  ASSERT_EQ(trashed.size(), 1u);
  // The trash restores the old file to where the user had it, not to the scratch folder.
  EXPECT_EQ(trashed[0].item.original_path, dest);
  EXPECT_EQ(read_text(trashed[0].item.trash_dir + "/files/" + trashed[0].item.name), "first");
  EXPECT_EQ(scratch_left_in(road.dir.path()), 0);
}

// What happens to the destination between the question and the consent.
TEST(Placement, ChangesBetweenTheTwoCalls) {
  struct Case {
    const char* name;
    void (*meddle)(const std::string& dest, const std::string& dir);
    std::string refusal;  // "CHANGED:" for a token refusal
  };
  const Case cases[] = {
      {"touched", [](const std::string& d, const std::string&) { set_mtime(d, 1000); }, "CHANGED:"},
      {"deleted", [](const std::string& d, const std::string&) { stdfs::remove(d); },
       std::string(kChangedSinceText)},
      // Another file of equal size and time moved onto the name: a new inode.
      {"new inode, same size and time",
       [](const std::string& d, const std::string& dir) {
         const std::string other = dir + "/other";
         write_text(other, "OLD");
         struct stat st;
         ::stat(d.c_str(), &st);
         struct timespec times[2] = {st.st_mtim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), times, 0);
         stdfs::rename(other, d);
       },
       "CHANGED:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    const std::string dest = road.dir / "doc.txt";
    write_text(dest, "old");
    const auto asked = road.save(dest, ReplaceArg::absent(), "new");
    ASSERT_FALSE(asked);
    const std::string token = token_of(asked.error().message);
    c.meddle(dest, road.dir.path());
    const auto second = road.save(dest, ReplaceArg::with_token(token), "new");
    ASSERT_FALSE(second);
    if (c.refusal == "CHANGED:") {
      ASSERT_TRUE(is_token_text(second.error().message, "CHANGED"));
      const std::string fresh = token_of(second.error().message);
      EXPECT_NE(fresh, token);
      ASSERT_TRUE(road.save(dest, ReplaceArg::with_token(fresh), "new"));
      EXPECT_EQ(read_text(dest), "new");
    } else {
      EXPECT_EQ(second.error().message, c.refusal);
    }
    EXPECT_EQ(scratch_left_in(road.dir.path()), 0);
  }
}

// A change after the check is caught just before placing: with the token as a token refusal,
// with the flag as the plain text; a file created meanwhile as EXISTS.
TEST(Placement, RecheckBeforePlacing) {
  struct Case {
    const char* name;
    bool exists_before;
    ReplaceArg replace;
    std::string refusal;  // "CHANGED:"/"EXISTS:" for token refusals
  };
  Road road;
  const std::string dest = road.dir / "doc.txt";
  write_text(dest, "old");
  const auto v = **journal::file_version_of_path(dest);
  const Case cases[] = {
      {"token, touched", true, ReplaceArg::with_token(destination_token(dest, v)), "CHANGED:"},
      {"flag, touched", true, ReplaceArg::with_flag(true), std::string(kChangedSinceText)},
      {"new name, created meanwhile", false, ReplaceArg::absent(), "EXISTS:"},
      {"new name with flag, created meanwhile", false, ReplaceArg::with_flag(true), "EXISTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = road.dir / (std::string(c.name) + ".txt");
    if (c.exists_before) {
      write_text(target, "old");
    }
    auto replace = c.replace;
    if (replace.kind == ReplaceArg::Kind::Token)
      replace.token = destination_token(target, **journal::file_version_of_path(target));
    const auto confirmed = confirm_save_target(target, replace);
    ASSERT_TRUE(confirmed) << confirmed.error().message;
    auto temp = temp_output_in(target, "txt");
    ASSERT_TRUE(temp);
    write_text(temp->output(), "new");
    if (c.exists_before)
      set_mtime(target, 2000);
    else
      write_text(target, "someone else's");
    const auto placed = safe_replace_output(*confirmed, temp->output(), target, road.places);
    ASSERT_FALSE(placed);
    if (c.refusal.back() == ':')
      EXPECT_TRUE(is_token_text(placed.error().message, c.refusal.substr(0, c.refusal.size() - 1)))
          << placed.error().message;
    else
      EXPECT_EQ(placed.error().message, c.refusal);
    EXPECT_NE(read_text(target), "new");
  }
  EXPECT_TRUE(road.trashed().empty());
}

TEST(Placement, ScratchFolderBesideTheDestination) {
  TempDir dir;
  const std::string dest = dir / "a.pdf";
  {
    auto temp = temp_output_in(dest, "pdf");
    ASSERT_TRUE(temp);
    const auto name = stdfs::path(temp->folder()).filename().string();
    EXPECT_EQ(stdfs::path(temp->folder()).parent_path(), stdfs::path(dir.path()));
    ASSERT_EQ(name.size(), kTempFolderPrefix.size() + 6);
    EXPECT_TRUE(name.starts_with(kTempFolderPrefix));
    EXPECT_EQ(temp->output(), temp->folder() + "/output.pdf");
    EXPECT_FALSE(stdfs::exists(temp->output()));
    EXPECT_EQ(stdfs::status(temp->folder()).permissions() & stdfs::perms::all,
              stdfs::perms::owner_all);
    write_text(temp->output(), "half");
  }
  EXPECT_EQ(scratch_left_in(dir.path()), 0);
}

// The file a rewrite writes beside its destination: a fresh ".tmp" name each time, in the
// destination's folder reached without links, and gone when dropped unless it was placed.
TEST(Placement, TempFileBesideTheDestination) {
  TempDir dir;
  const auto is_temp_name = [](const std::string& name) {
    return name.size() == kTempFilePrefix.size() + 6 && name.starts_with(kTempFilePrefix) &&
           std::all_of(name.begin() + kTempFilePrefix.size(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  stdfs::create_directory(dir / "here");
  {
    // A bare name: the current folder. The file is removed there even after the process has
    // moved to another folder.
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir / "here");
    auto bare = temp_file_beside("doc.txt");
    stdfs::current_path(cwd);
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(stdfs::path(bare->path()).parent_path(), ".");
    EXPECT_TRUE(is_temp_name(stdfs::path(bare->path()).filename())) << bare->path();
    EXPECT_EQ(scratch_left_in(dir / "here"), 1);

    auto a = temp_file_beside(dir / "doc.txt");
    auto b = temp_file_beside(dir / "doc.txt");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    for (const auto* t : {&*a, &*b}) {
      EXPECT_EQ(stdfs::path(t->path()).parent_path(), stdfs::path(dir.path()));
      EXPECT_TRUE(is_temp_name(stdfs::path(t->path()).filename())) << t->path();
      EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(t->path())));
    }
    ASSERT_TRUE(a->file().write_all("half"));
    EXPECT_EQ(read_text(a->path()), "half");
  }
  EXPECT_EQ(scratch_left_in(dir.path()), 0);
  EXPECT_EQ(scratch_left_in(dir / "here"), 0);

  // A link on the way to the destination's folder is refused before anything is made.
  stdfs::create_directory_symlink(dir / "here", dir / "link");
  EXPECT_FALSE(temp_file_beside(dir / "link/doc.txt"));
  EXPECT_EQ(scratch_left_in(dir / "here"), 0);

  // Placed, the file is the destination: dropping it removes nothing, not even a file someone
  // made meanwhile under the name it had.
  const std::string dest = dir / "doc.txt";
  write_text(dest, "old");
  std::string old_name;
  {
    auto temp = temp_file_beside(dest);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->file().write_all("new"));
    PlaceOptions options;
    options.old_file = PlaceOptions::OldFile::Replace;
    ASSERT_TRUE(safe_replace_output(ConfirmedTarget::any_file(), temp->path(), dest, options));
    old_name = temp->path();
    write_text(old_name, "theirs");
  }
  EXPECT_EQ(read_text(dest), "new");
  EXPECT_EQ(read_text(old_name), "theirs");

  // A private file's new text is never open to others while it is written, and the placed file
  // keeps the old one's mode; a new name gets the mode any new file gets.
  const std::string secret = dir / "secret.txt";
  write_text(secret, "old");
  stdfs::permissions(secret, stdfs::perms::owner_read | stdfs::perms::owner_write);
  const auto mode_of = [](const std::string& p) {
    return stdfs::status(p).permissions() & stdfs::perms::all;
  };
  {
    auto temp = temp_file_beside(secret);
    ASSERT_TRUE(temp);
    EXPECT_EQ(mode_of(temp->path()), stdfs::perms::owner_read | stdfs::perms::owner_write);
    ASSERT_TRUE(temp->file().write_all("new"));
    PlaceOptions options;
    options.old_file = PlaceOptions::OldFile::Replace;
    options.keep_mode_and_owner = true;
    ASSERT_TRUE(safe_replace_output(ConfirmedTarget::any_file(), temp->path(), secret, options));
  }
  EXPECT_EQ(mode_of(secret), stdfs::perms::owner_read | stdfs::perms::owner_write);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto fresh = temp_file_beside(dir / "fresh.txt");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(mode_of(fresh->path()), static_cast<stdfs::perms>(0666 & ~mask));
}

// A full file system while the output is written: the write fails, and nothing of the attempt
// stays beside the destination.
TEST(Placement, FullFileSystemLeavesNoScratchFolder) {
  TempDir dir;
  if (auto why = testing::mount_tmpfs(dir.path())) GTEST_SKIP() << *why;
  testing::Unmount unmount{dir.path()};
  const std::string dest = dir / "big.bin";
  write_text(dest, "old");
  {
    const auto confirmed = confirm_save_target(dest, ReplaceArg::with_flag(true));
    ASSERT_TRUE(confirmed);
    auto temp = temp_output_in(dest, "bin");
    ASSERT_TRUE(temp);
    auto out = platform::File::create_new(temp->output());
    ASSERT_TRUE(out);
    const std::string block(1 << 20, 'x');
    Result<void> wrote;
    for (int i = 0; i < 16 && wrote; ++i) wrote = out->write_all(block);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, io_kind::kStorageFull);
  }
  EXPECT_EQ(scratch_left_in(dir.path()), 0);
  EXPECT_EQ(read_text(dest), "old");
}

// A save that guards the file by its own stamps: whatever stands there is replaced, by one
// rename that keeps the old file's mode, or through the trash.
TEST(Placement, ConsentToAnyFileReplacesWhateverStands) {
  using OldFile = PlaceOptions::OldFile;
  struct Case {
    const char* name;
    OldFile old_file;
    bool exists;
    std::size_t trashed;
    Scratch scratch = Scratch::Folder;
  };
  const Case cases[] = {
      {"rewrite", OldFile::Replace, true, 0},
      {"rewrite of a new name", OldFile::Replace, false, 0},
      {"rewrite from a file beside", OldFile::Replace, true, 0, Scratch::File},
      {"rewrite of a new name from a file beside", OldFile::Replace, false, 0, Scratch::File},
      {"through the trash", OldFile::Trash, true, 1},
      {"new name, trash road", OldFile::Trash, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    const std::string dest = road.dir / "doc.txt";
    if (c.exists) {
      write_text(dest, "old");
      stdfs::permissions(dest, stdfs::perms(0640));
    }
    {
      const auto temp = written_beside(dest, c.scratch, "new");
      ASSERT_FALSE(temp.output.empty());
      PlaceOptions options;
      options.old_file = c.old_file;
      options.keep_mode_and_owner = true;
      int checks = 0;
      options.check = [&]() -> Result<void> {
        ++checks;
        return {};
      };
      const auto placed =
          safe_replace_output(ConfirmedTarget::any_file(), temp.output, dest, options, road.places);
      ASSERT_TRUE(placed) << placed.error().message;
      EXPECT_EQ(checks, 1);
    }
    EXPECT_EQ(read_text(dest), "new");
    if (c.exists) {
      EXPECT_EQ(stdfs::status(dest).permissions() & stdfs::perms::all, stdfs::perms(0640));
    }
    EXPECT_EQ(road.trashed().size(), c.trashed);
    EXPECT_EQ(scratch_left_in(road.dir.path()), 0);
  }
}

// A rewrite that fails after its output is written and before it is placed leaves the file as it
// was, and dropping the scratch folder or file leaves nothing beside it.
TEST(Placement, ARewriteFailingBeforeItsRenameLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    // Run after the output is written; the destination's folder is `sub` of the road's folder.
    void (*meddle)(const std::string& root);
    bool check_refuses;
    std::string error;  // empty: any error
    std::string left;   // the folder whose content stays
  };
  const Case cases[] = {
      {"the caller's check refuses", [](const std::string&) {}, true, "CHANGED", "sub"},
      {"a folder in its place",
       [](const std::string& root) {
         stdfs::remove(root + "/sub/doc.txt");
         stdfs::create_directory(root + "/sub/doc.txt");
       },
       false, "", "sub"},
      {"a link put on the way",
       [](const std::string& root) {
         stdfs::rename(root + "/sub", root + "/moved");
         stdfs::create_directory_symlink(root + "/moved", root + "/sub");
       },
       false, "", "moved"},
  };
  for (const auto& c : cases)
    for (const auto scratch : {Scratch::Folder, Scratch::File}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(scratch == Scratch::File ? "file beside" : "scratch folder");
      Road road;
      const std::string root = road.dir.path();
      stdfs::create_directory(root + "/sub");
      const std::string dest = root + "/sub/doc.txt";
      write_text(dest, "old");
      stdfs::permissions(dest, stdfs::perms(0600));
      {
        const auto temp = written_beside(dest, scratch, "new");
        ASSERT_FALSE(temp.output.empty());
        c.meddle(root);
        PlaceOptions options;
        options.old_file = PlaceOptions::OldFile::Replace;
        options.keep_mode_and_owner = true;
        if (c.check_refuses) options.check = [] { return Result<void>(fail("CHANGED")); };
        const auto placed = safe_replace_output(ConfirmedTarget::any_file(), temp.output, dest,
                                                options, road.places);
        ASSERT_FALSE(placed);
        if (!c.error.empty()) {
          EXPECT_EQ(placed.error().message, c.error);
        }
      }
      const std::string kept = root + "/" + c.left + "/doc.txt";
      if (stdfs::is_regular_file(kept)) {
        EXPECT_EQ(read_text(kept), "old");
        EXPECT_EQ(stdfs::status(kept).permissions() & stdfs::perms::all, stdfs::perms(0600));
      } else {
        EXPECT_TRUE(stdfs::is_directory(kept)) << "the folder put in its place is gone";
      }
      EXPECT_EQ(scratch_left_in(root + "/" + c.left), 0);
      EXPECT_TRUE(road.trashed().empty());
    }
}

TEST(Placement, ProtectedFoldersAfterResolvingLinks) {
  TempDir dir;
  const std::string data = dir / "data";
  stdfs::create_directory(data);
  stdfs::create_directory(dir / "work");
  stdfs::create_directory_symlink(data, dir / "work/alias");
  const std::vector<std::string> folders{data, "", dir / "missing-admin"};
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {data, true},
      {data + "/settings.json", true},
      {data + "/new/deeper/x.txt", true},
      {dir / "work/alias/settings.json", true},
      {dir / "work/alias/not/yet/there.txt", true},
      {dir / "work/alias/../x.txt", false},
      {dir / "data2/x.txt", false},
      {dir / "work/x.txt", false},
      {dir / "missing-admin/policy.json", true},
      // A ".." after a folder that does not exist leads back into the data folder.
      {dir / "gone/../data/x.txt", true},
      {dir / "gone/deeper/../../data", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inside_protected_folder(c.path, folders), c.inside);
  }
  EXPECT_EQ(resolve_existing_prefix(dir / "work/alias/a/b"),
            stdfs::canonical(data).string() + "/a/b");
}

TEST(Placement, SamePathMeansTheSamePlaceOrOneInsideTheOther) {
  TempDir dir;
  const std::string docs = dir / "Docs";
  stdfs::create_directory(docs);
  stdfs::create_directory_symlink(docs, dir / "link");
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {docs + "/a.pdf", docs + "//./a.pdf/", true},
      {docs, docs + "/a.pdf", true},
      {docs + "/a.pdf", docs, true},
      {docs + "/a.pdf", docs + "/b.pdf", false},
      // Linux names differ by case.
      {docs + "/a.pdf", docs + "/A.PDF", false},
      {dir / "link/a.pdf", docs + "/a.pdf", true},
      // ".." is applied before the disk is asked, also after a folder that does not exist.
      {dir / "missing/../Docs/a.pdf", docs + "/a.pdf", true},
      {dir / "Docs2", docs, false},
      {"/", docs, false},
      {"", docs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(same_or_nested_path(c.a, c.b), c.same);
  }
  // A relative path is taken against the current folder.
  const auto cwd = stdfs::current_path();
  stdfs::current_path(docs);
  EXPECT_TRUE(same_or_nested_path("a.pdf", docs + "/a.pdf"));
  EXPECT_TRUE(same_or_nested_path("../Docs/./a.pdf", docs + "/a.pdf"));
  EXPECT_FALSE(same_or_nested_path("b.pdf", docs + "/a.pdf"));
  stdfs::current_path(cwd);
}

}  // namespace
}  // namespace tw::output

namespace tw::output {
namespace {

// The undo record of an export: one `copy` record naming every created file, so that its undo
// takes them away; nothing at all for an export that created nothing.
TEST(JournalCreatedFiles, OneCopyRecordNamesEveryCreatedFile) {
  TempDir data, out;
  ASSERT_TRUE(data.ok() && out.ok());
  const std::vector<std::string> none;
  journal_created_files(data.path(), kExportedFileLabel, none);
  EXPECT_FALSE(stdfs::exists(data / "journal.json"));

  write_text(out / "a.pdf", "1");
  write_text(out / "b.pdf", "22");
  const std::vector<std::string> made{out / "a.pdf", out / "b.pdf"};
  journal_created_files(data.path(), kExportedFileLabel, made);
  const auto j = journal::journal_read(data / "journal.json");
  ASSERT_TRUE(j);
  ASSERT_EQ(j->records.size(), 1u);
  EXPECT_EQ(j->records[0].label, "匯出檔案");
  const auto* copy = std::get_if<journal::act::Copy>(&j->records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created, made);
  // The files' stamps go with the record, so an undo leaves a file changed since alone.
  ASSERT_EQ(j->records[0].created_versions.size(), 2u);
  EXPECT_EQ(j->records[0].created_versions[1].second->len, 2u);
}

TEST(JournalCreatedFiles, AFolderAndItsFilesAreOneBatch) {
  TempDir data, out;
  ASSERT_TRUE(data.ok() && out.ok());
  stdfs::create_directory(out / "R pages");
  write_text(out / "R pages/R-p01.png", "1");
  const std::vector<std::string> made{out / "R pages/R-p01.png"};
  journal_created_folder(data.path(), "PDF 轉圖片", out / "R pages", {});
  EXPECT_FALSE(stdfs::exists(data / "journal.json"));
  journal_created_folder(data.path(), "PDF 轉圖片", out / "R pages", made);
  const auto j = journal::journal_read(data / "journal.json");
  ASSERT_TRUE(j);
  ASSERT_EQ(j->records.size(), 1u);
  EXPECT_EQ(j->records[0].label, "PDF 轉圖片");
  const auto* batch = std::get_if<journal::act::Batch>(&j->records[0].action.kind);
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->steps.size(), 2u);
  const auto* mkdir = std::get_if<journal::act::Mkdir>(&batch->steps[0].kind);
  ASSERT_NE(mkdir, nullptr);
  EXPECT_EQ(mkdir->path, out / "R pages");
  const auto* copy = std::get_if<journal::act::Copy>(&batch->steps[1].kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created, made);
}

TEST(WriteNewFile, WritesBytesAsTheyAreAndNeverReplaces) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string bytes = "a\r\nb";
  ASSERT_TRUE(write_new_file(dir / "n.md", bytes));
  EXPECT_EQ(read_text(dir / "n.md"), bytes);
  ASSERT_TRUE(write_new_file(dir / "empty.md", ""));
  EXPECT_EQ(stdfs::file_size(dir / "empty.md"), 0u);

  stdfs::create_directory(dir / "taken.md");
  for (const std::string name : {"n.md", "taken.md"}) {
    auto again = write_new_file(dir / name, "other");
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error().kind, io_kind::kAlreadyExists) << name;
  }
  EXPECT_EQ(read_text(dir / "n.md"), bytes);
  EXPECT_FALSE(write_new_file(dir / "missing/x.md", "x"));
  // Only the two written files remain: no temporary file is left by the refusals.
  std::size_t entries = 0;
  for (const auto& e : stdfs::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tw::output

namespace tw::output {
namespace {

// The editor's exports: a consent token, and the backup rule of the output they replace.
std::string error_of(const Result<ConfirmedTarget>& r) { return r ? "" : r.error().message; }

class SaveTarget : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  // The token an unconfirmed call is refused with.
  std::string token_for(const std::string& path) {
    auto refused = confirm_save_target(path, ReplaceArg::absent());
    EXPECT_FALSE(refused);
    const std::string text = error_of(refused);
    EXPECT_EQ(text.rfind("EXISTS:", 0), 0u) << text;
    return text.substr(7);
  }
  TempDir dir_;
};

TEST_F(SaveTarget, ATokenConfirmsOnlyTheVersionAndPathItWasGivenFor) {
  const std::string out = file("out.pdf");
  // Nothing there: any form but a token may write.
  EXPECT_TRUE(confirm_save_target(out, ReplaceArg::absent()));
  EXPECT_FALSE(confirm_save_target(out, ReplaceArg::with_flag(true))->token_mode);

  write_text(out, "one");
  const std::string token = token_for(out);
  EXPECT_EQ(token.size(), 64u);
  auto confirmed = confirm_save_target(out, ReplaceArg::with_token(token));
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->confirmed_version.has_value());
  EXPECT_TRUE(confirmed->token_mode);
  EXPECT_EQ(error_of(confirm_save_target(out, ReplaceArg::with_flag(false))), "EXISTS");
  EXPECT_TRUE(confirm_save_target(out, ReplaceArg::with_flag(true)));
  // The same file reached through another text of its path has another token.
  EXPECT_NE(token_for(dir_.path() + "/./out.pdf"), token);

  write_text(out, "two!");
  const std::string changed = error_of(confirm_save_target(out, ReplaceArg::with_token(token)));
  EXPECT_EQ(changed, "CHANGED:" + token_for(out));
  stdfs::remove(out);
  EXPECT_EQ(error_of(confirm_save_target(out, ReplaceArg::with_token(token))), kChangedSinceText);

  stdfs::create_directory(file("folder"));
  EXPECT_EQ(error_of(confirm_save_target(file("folder"), ReplaceArg::with_flag(true))),
            kIsFolderText);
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
    stdfs::remove_all(dir_.path() + "/");
    stdfs::create_directories(dir_.path());
    if (c.size) {
      write_text(out, "data");
      stdfs::resize_file(out, c.size);
    }
    auto made = backup_before_replace(out, c.choice, c.replacing, c.rule);
    std::string got = !made ? made.error().message : *made ? "backup" : "none";
    EXPECT_EQ(got, c.want);
    std::size_t archives = 0;
    for (const auto& e : stdfs::directory_iterator(dir_.path()))
      if (e.path().extension() == ".zip") ++archives;
    EXPECT_EQ(archives, got == "backup" ? 1u : 0u);
    if (made && *made) {
      EXPECT_EQ(std::system(("unzip -tq '" + **made + "' >/dev/null").c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace tw::output
