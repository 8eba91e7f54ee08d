#include "core/tmpdir/tmpdir.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "platform/known_folders.h"
#include "platform/temp_folders.h"
#include "platform/this_process.h"

namespace tw::tmpdir {
namespace {

constexpr std::string_view kStagingPrefix = ".tarnwright-new-";
constexpr std::size_t kRandomLength = 8;
// Sub-folder names taken by someone else are skipped; this many in a row means something is
// filling the folder on purpose.
constexpr int kMaxSkippedNames = 1000;

std::string child(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<void> refuse(platform::FolderCheck check) {
  switch (check) {
    case platform::FolderCheck::Private:
      return {};
    case platform::FolderCheck::Link:
      return fail(std::string(kLinkText));
    case platform::FolderCheck::Missing:
    case platform::FolderCheck::Foreign:
      break;
  }
  return fail(std::string(kForeignText));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool alnum(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// "tarnwright-<pid>-<8 random>": only folders of exactly this form are swept, so no other folder
// that happens to start with the prefix is ever taken for one.
bool is_process_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return false;
  name.remove_prefix(kFolderPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  const auto random = name.substr(dash + 1);
  return all_digits(name.substr(0, dash)) && random.size() == kRandomLength && alnum(random);
}

bool same_item(const platform::FileStat& a, const platform::FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

}  // namespace

namespace {

// "tarnwright/temp" in `base`: each level is examined before anything is made in it, so a link in
// place of a level is refused rather than followed; a missing level is made private, one of ours
// that others may enter is tightened.
Result<std::string> private_root_in(const std::string& base) {
  auto level = [](const std::string& path) -> Result<void> {
    const auto check = platform::check_private_folder(path);
    if (check == platform::FolderCheck::Private) return {};
    if (check == platform::FolderCheck::Link) return refuse(check);
    if (auto made = platform::ensure_private_dir(path); !made) {
      if (check == platform::FolderCheck::Missing) return fail(std::move(made.error()));
      return refuse(check);
    }
    return refuse(platform::check_private_folder(path));
  };
  const std::string ours = child(base, "tarnwright");
  const std::string root = child(ours, "temp");
  TW_TRY(level(ours));
  TW_TRY(level(root));
  return root;
}

}  // namespace

Result<std::string> temp_root() {
  const std::string runtime = platform::runtime_folder();
  if (runtime.empty()) return platform::temp_folder();
  return private_root_in(runtime);
}

Result<std::string> large_temp_root() {
  const std::string cache = platform::cache_folder();
  if (cache.empty()) return temp_root();
  return private_root_in(cache);
}

Result<void> TempDirState::make_base(const std::string& given_root) {
  // The root as the kernel reaches it ($TMPDIR may lead through a link), so the process folder
  // can be opened with no link anywhere on its path.
  const std::string root = TW_TRY(platform::resolve_path(given_root, true));
  // Made under a name the sweep never takes, then moved into place with its lock held: a
  // process folder without a held lock is always one whose program has ended.
  const std::string staging = TW_TRY(platform::make_fresh_private_folder(root, kStagingPrefix));
  struct DropStaging {
    const std::string& path;
    bool keep = false;
    ~DropStaging() {
      if (!keep) (void)platform::remove_tree(path);
    }
  } drop{staging};
  auto lock = TW_TRY(platform::LockFile::acquire(child(staging, kLockName)));
  const std::string prefix =
      std::string(kFolderPrefix) + std::to_string(platform::process_id()) + "-";
  for (int attempt = 0;; ++attempt) {
    const std::string base = child(root, prefix + platform::random_name(kRandomLength));
    auto moved = platform::rename_no_replace(staging, base);
    if (!moved) {
      if (moved.error().os_code == platform::kErrFileExists && attempt < 100) continue;
      return fail(std::move(moved.error()));
    }
    drop.keep = true;
    auto dir = platform::open_folder_without_links(base);
    if (!dir) return fail(std::move(dir.error()));
    base_ = base;
    base_dir_ = std::move(*dir);
    lock_ = std::move(lock);
    return {};
  }
}

Result<void> TempDirState::check_or_make_base() {
  if (!base_.empty()) {
    const auto check = platform::check_private_folder(base_);
    if (check == platform::FolderCheck::Private) {
      // The folder at the path must still be the one this process made and holds open.
      auto now = platform::stat_path(base_, false);
      auto held = base_dir_.stat();
      if (now && held && same_item(*now, *held)) return {};
      return fail(std::string(kForeignText));
    }
    if (check != platform::FolderCheck::Missing) return refuse(check);
    // Gone (a cleaner removed it): a new one is made, with a lock of its own.
    base_.clear();
    base_dir_ = {};
    lock_.release();
  }
  const std::string root =
      fixed_root_ ? *fixed_root_
                  : TW_TRY(place_ == TempPlace::Large ? large_temp_root() : temp_root());
  return make_base(root);
}

Result<std::string> TempDirState::next_path() {
  std::lock_guard guard(mu_);
  TW_TRY(check_or_make_base());
  for (int skipped = 0;; ++skipped) {
    const std::string name = std::to_string(counter_.fetch_add(1));
    auto made = platform::make_dir_at(base_dir_, name, platform::kPrivateDirMode);
    if (made) return child(base_, name);
    if (made.error().os_code != platform::kErrAlreadyExists || skipped >= kMaxSkippedNames)
      return fail(std::move(made.error()));
  }
}

std::string TempDirState::base() const {
  std::lock_guard guard(mu_);
  return base_;
}

Result<std::string> temp_dir_next_path(TempDirState& state) { return state.next_path(); }

TempDirState& global_temp_dir() {
  // Never destroyed: the lock stays held until the process ends, and a thread still running at
  // exit never meets a destroyed state.
  static TempDirState* state = new TempDirState();
  return *state;
}

TempDirState& global_large_temp_dir() {
  static TempDirState* state = new TempDirState(TempPlace::Large);
  return *state;
}

Result<std::string> temp_dir_next_path_global() { return global_temp_dir().next_path(); }

namespace {

// Signs that a program is still working in a candidate: a file three levels down that was
// written more than a second after it was made, less than a week before `now` or in the future.
bool shows_recent_work(const std::string& dir, platform::Timestamp now) {
  constexpr std::int64_t kWeek = 7 * 24 * 60 * 60;
  constexpr std::uint32_t kLevel = 3;
  bool recent_work = false;
  fs::WalkOptions options;
  options.details = false;
  options.max_depth = kLevel;
  (void)fs::walk({fs::make_local_backend(), dir}, options,
                 [&](const fs::WalkItem& item) {
                   const bool file =
                       item.kind == fs::WalkKind::File || item.kind == fs::WalkKind::Other;
                   if (item.depth < kLevel || !file || !item.parent)
                     return fs::WalkAction::Continue;
                   auto st = platform::stat_at(item.parent->descriptor(), item.name());
                   if (!st || !st->btime) return fs::WalkAction::Continue;
                   const auto written = st->mtime;
                   const bool written_later =
                       written.sec - st->btime->sec > 1 ||
                       (written.sec - st->btime->sec == 1 && written.nsec > st->btime->nsec);
                   const bool recent = written > now || now.sec - written.sec < kWeek;
                   recent_work = written_later && recent;
                   return recent_work ? fs::WalkAction::Stop : fs::WalkAction::Continue;
                 },
                 {});
  return recent_work;
}

platform::Timestamp now_timestamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return {ns / 1'000'000'000, std::uint32_t(ns % 1'000'000'000)};
}

}  // namespace

std::size_t sweep_stale_temp_dirs(std::string_view folder, std::string_view own) {
  auto stream = platform::DirStream::open(folder);
  if (!stream) return 0;
  std::vector<std::string> candidates;
  while (auto entry = stream->next()) {
    if (!*entry || !is_process_folder_name((*entry)->name)) continue;
    candidates.push_back(child(folder, (*entry)->name));
  }
  std::size_t removed = 0;
  for (const auto& candidate : candidates) {
    if (!own.empty() && candidate == own) continue;
    // Only a real folder of this user that no one else may enter; never through a link.
    if (platform::check_private_folder(candidate) != platform::FolderCheck::Private) continue;
    if (shows_recent_work(candidate, now_timestamp())) continue;
    // A held lock is a running program. The lock is kept while the folder goes, so a program
    // cannot take the folder up again in between.
    const std::string lock_path = child(candidate, kLockName);
    std::optional<platform::LockFile> lock;
    auto lock_file = platform::stat_path(lock_path, false);
    if (lock_file || lock_file.error().os_code != platform::kErrFileNotFound) {
      auto taken = platform::LockFile::try_acquire(lock_path);
      if (!taken || !taken->has_value()) continue;
      lock = std::move(**taken);
      if (!platform::remove_file(lock_path)) continue;
    }
    if (platform::remove_tree(candidate)) ++removed;
  }
  return removed;
}

std::size_t sweep_stale_temp_dirs_at_start() {
  std::size_t removed = 0;
  auto root = temp_root();
  if (root) removed += sweep_stale_temp_dirs(*root, global_temp_dir().base());
  // Large copies have a root of their own in the cache folder, swept only when some run made it
  // (a start never makes it just to look inside).
  if (const std::string cache = platform::cache_folder(); !cache.empty()) {
    const std::string ours = child(cache, "tarnwright");
    const std::string large = child(ours, "temp");
    if (platform::check_private_folder(ours) == platform::FolderCheck::Private &&
        platform::check_private_folder(large) == platform::FolderCheck::Private)
      removed += sweep_stale_temp_dirs(large, global_large_temp_dir().base());
  }
  return removed;
}

}  // namespace tw::tmpdir
