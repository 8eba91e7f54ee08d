/*
 * Creates, moves, replaces and removes local files through the platform layer, and words the
 * errors callers show. A whole-file replacement builds its content in a temporary file beside the
 * target and renames it into place. The sweep later finds abandoned temporaries by the same prefix
 * and length the writer used. No state is kept between calls; what links writer and sweep is the
 * form of the name on disk.
 */
#include "core/fs/safe_file.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "base/io_kind.h"
#include "core/vpath/long_path.h"

namespace tw::fs {

// Both paths are converted before anything is touched. Whether the target exists is left to the
// platform's rename, since a separate check here would leave a gap in which the name could appear.
Result<void> move_file_no_replace(std::string_view from, std::string_view to) {
  auto f = TW_TRY(vpath::to_wide_long_path(from));
  auto t = TW_TRY(vpath::to_wide_long_path(to));
  return platform::rename_no_replace(f, t);
}

// Resolves and opens the parent folder first, then creates the file relative to that open folder
// by its last name part. Once the folder is open, a change to the path leading to it can't
// redirect the creation.
Result<platform::File> create_file_exclusive(std::string_view path) {
  auto p = TW_TRY(vpath::to_wide_long_path(path));
  auto dir = TW_TRY(platform::resolve_path(platform::parent_of(p), true));
  auto folder = platform::open_folder_without_links(dir);
  std::string_view name = p;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto made = folder ? platform::create_file_at(*folder, name)
                     : Result<platform::File>(std::unexpected(folder.error()));
  // Only the taken-name error is reworded, with the path as the caller gave it. Copying the error
  // first keeps its kind and system code.
  if (!made && made.error().is(io_kind::kAlreadyExists)) {
    Error e = made.error();
    e.message = fmt::format(fmt::runtime(kNameTakenText), path);
    return std::unexpected(std::move(e));
  }
  return made;
}

namespace {

// The writer and the name check both build on these two constants. After a change, temporaries
// left under the earlier form are no longer recognised by the sweep.
constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomLength = 6;

}  // namespace

// A match is ten characters long, such as ".tmpAb3x9Z". An ordinary name like ".tmpfolder" matches
// too, which is why the sweep also checks type, owner and age.
bool is_replace_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempRandomLength)
    return false;
  // The cast is needed because `isalnum` is undefined for negative values, which a plain char may
  // hold for non-ASCII bytes.
  for (char c : name.substr(kTempPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// A folder that can't be opened gives 0, the same answer as one with nothing to remove.
std::size_t sweep_stale_replace_temps(std::string_view folder, std::chrono::seconds min_age) {
  auto dir = platform::DirStream::open(folder);
  if (!dir) return 0;
  const auto now = std::chrono::system_clock::now();
  // The latest modification second that still counts as stale: at second 1000 with a minimum age
  // of 60 it is 940, so a file of 940 goes and one of 941 stays.
  const std::int64_t newest = std::chrono::duration_cast<std::chrono::seconds>(
                                  now.time_since_epoch() - min_age)
                                  .count();
  std::size_t removed = 0;
  while (auto next = dir->next()) {
    if (!*next) continue;
    const platform::DirEntry& e = **next;
    // Only regular files of this user, never a link, and only ones no writer touched lately.
    if (!is_replace_temp_name(e.name) || !e.stat || !e.stat->is_regular() ||
        e.stat->uid != ::geteuid() || e.stat->mtime.sec > newest)
      continue;
    const std::string path = fmt::format("{}/{}", folder == "/" ? "" : folder, e.name);
    if (platform::remove_file(path)) ++removed;
  }
  return removed;
}

// The order matters: content is written and synced before the rename, so the target's name never
// points to data still waiting to be flushed. Permission bits are set while the file still has its
// temporary name.
Result<void> replace_file_atomic(std::string_view target, std::string_view bytes,
                                 FileAccess access) {
  const bool private_file = access == FileAccess::Private;
  // Short 8.3 names do not exist here, so the path is used as given.
  std::string_view folder = platform::parent_of(target);
  std::string temp;
  platform::File file;
  // Only a name collision is retried, with a fresh random name, for at most seventeen tries. Other
  // errors return at once.
  for (int attempt = 0;; ++attempt) {
    temp = fmt::format("{}/{}{}", folder == "/" ? "" : folder, kTempPrefix,
                       platform::random_name(kTempRandomLength));
    auto created =
        private_file ? platform::create_private_file(temp) : platform::File::create_new(temp);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (created.error().os_code != platform::kErrFileExists || attempt >= 16)
      return std::unexpected(created.error());
  }
  // Every failure after creation leaves through here: the handle is closed, then the temporary
  // file unlinked. The error is held by value, so the cleanup can't alter it.
  auto give_up = [&](Error e) -> Result<void> {
    file = platform::File();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };

  if (auto w = file.write_all(bytes); !w) {
    Error e = w.error();
    e.message = fmt::format("{}: {}", temp, w.error().message);
    return give_up(std::move(e));
  }
  if (auto s = file.sync(); !s) return give_up(s.error());

  auto old = platform::stat_path(target, true);
  if (old) {
    // Windows refuses to replace a read-only file; keep that outcome.
    if (old->readonly()) return give_up(platform::os_error(EACCES));
    // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID and
    // sticky. A target that doesn't exist yet skips this, and the new file keeps its creation
    // mode.
    if (!private_file)
      if (auto p = file.set_permissions(old->mode & 0777); !p) return give_up(p.error());
  } else if (old.error().kind != io_kind::kNotFound) {
    return give_up(old.error());
  }
  // Closing can still report a write error, so it is checked while the old target is untouched.
  if (auto c = file.close(); !c) return give_up(c.error());
  if (auto r = platform::rename_replace(temp, target); !r) return give_up(r.error());
  (void)platform::sync_parent_dir(target);
  return {};
}

Result<void> delete_open_file(const platform::File& file) {
  return platform::unlink_open_file(file);
}

// The returned error takes its kind and code from the rollback failure when there is one,
// otherwise from the write failure. With both, the message carries both texts.
Error write_failure_error(const Error& write_error, const std::optional<Error>& rollback_error) {
  if (!rollback_error) {
    Error e = write_error;
    e.message = fmt::format("寫入失敗，已還原寫入前的內容：{}", write_error.message);
    return e;
  }
  Error e = *rollback_error;
  e.message = fmt::format("寫入失敗，且無法完整還原：{} / {}", write_error.message,
                          rollback_error->message);
  return e;
}

// Only a not-found answer counts as gone. If the lookup fails for another reason, the item is
// reported as not removed.
Result<void> recycle_check_gone(std::string_view path) {
  auto st = platform::stat_path(path, false);
  if (!st && st.error().kind == io_kind::kNotFound) return {};
  return fail("資源回收筒沒有移走這個項目", std::string(io_kind::kOther));
}

// One mark anywhere in the text is enough: "failed (os error 32)" becomes EBUSY and its own
// wording is dropped.
Error recycle_error_text(std::string_view description) {
  for (std::string_view mark :
       {"in use by another proc", "-2144927705", "-2147024864", "os error 32"})
    if (description.find(mark) != std::string_view::npos) return platform::os_error(EBUSY);
  return Error(std::string(description), std::string(io_kind::kOther));
}

}  // namespace tw::fs
