/*
 * Feeds local files and members of older tar archives to an archive writer, lists the items of a
 * new archive, and manages the temporary file that becomes it. The three sources share one
 * WriteMeter, which holds the cancel token, the byte count and the report clock. A new archive
 * goes from create through writing to commit, or to discard on failure or destruction. Meanwhile a
 * lock file and a path file in the data folder name the temporary file, so that a later sweep can
 * tell a dead writer's leftover from a live one's.
 */
#include "core/archive/sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

// Guards g_record_dir alone. The counter is atomic because write_record raises it after the mutex
// is released.
std::mutex g_record_mutex;
std::string g_record_dir;
// Ends each record id, so two ids made by one process differ even if their random parts are equal.
std::atomic<std::uint64_t> g_record_counter{0};

std::string record_dir_of(std::string_view data_dir) {
  return fmt::format("{}/archives", data_dir);
}

// Writes the record of a temporary file: "<id>.lock" held for the writer's life, then
// "<id>.path" with the file's full path. Nothing when no data folder is set or it fails.
void write_record(std::string_view temp_path, platform::LockFile& lock, std::string& record) {
  std::string dir;
  {
    // The folder is copied out so that the file work below runs without the mutex.
    std::lock_guard g(g_record_mutex);
    dir = g_record_dir;
  }
  // The data folder itself is never made here (it is gone when the program's set-up is).
  if (dir.empty() || !platform::stat_path(platform::parent_of(dir), true) ||
      !platform::ensure_private_dir(dir))
    return;
  const std::string id =
      fmt::format("{}/{}-{}", dir, platform::random_name(8), g_record_counter.fetch_add(1));
  // The lock comes before the path file: a sweep goes by the ".lock" names and passes over those
  // it cannot lock, so the path file is covered from its first byte.
  auto held = platform::LockFile::acquire(id + ".lock");
  if (!held) return;
  auto file = platform::create_private_file(id + ".path");
  if (!file || !file->write_all(temp_path)) {
    (void)platform::remove_file(id + ".path");
    (void)platform::remove_file(id + ".lock");
    return;
  }
  lock = std::move(*held);
  // Set last, so that a non-empty id means both files were made and are this holder's to remove.
  // drop_record relies on that.
  record = id;
}

void drop_record(platform::LockFile& lock, std::string& record) {
  // Both files go while the lock is still held, so a sweep cannot take up a half-removed record.
  // Clearing the id makes a second call do nothing, as when `drop` is followed by the destructor.
  if (record.empty()) return;
  (void)platform::remove_file(record + ".path");
  (void)platform::remove_file(record + ".lock");
  lock.release();
  record.clear();
}

constexpr auto kReportInterval = std::chrono::milliseconds(80);

// One read of `file`, a closed pipe taken as the end of the data.
Result<std::size_t> read_file(platform::File& file, std::span<char> buf) {
  auto n = file.read(buf);
  if (!n && is_broken_pipe(n.error())) return 0;
  return n;
}

}  // namespace

// `os_code` is compared in Windows numbering, so the errno value has to be converted first.
bool is_broken_pipe(const Error& e) { return e.os_code == platform::windows_error_code(EPIPE); }

void WriteMeter::add_bytes(std::uint64_t n) {
  // Counted before the time check, so a report includes the bytes just read.
  progress_.bytes_done += n;
  // Whole milliseconds, so a report comes 81 ms or more after the last one.
  const auto now = Clock::now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) > kReportInterval) {
    last_ = now;
    if (hooks_.progress) hooks_.progress(progress_);
  }
}

void WriteMeter::report() {
  last_ = Clock::now();
  if (hooks_.progress) hooks_.progress(progress_);
}

// The token asked is the writer's own, held by the meter; the argument is ignored. It is asked
// before the read, so a cancel during a read shows at the next call.
Result<std::size_t> ProgressFileSource::read(std::span<char> buf, const CancelToken&) {
  if (meter_.cancelled()) return fail(cancelled_error());
  const std::size_t n = TW_TRY(read_file(file_, buf));
  if (n > 0) meter_.add_bytes(n);
  return n;
}

// With a size of 10 and a buffer of 4, the reads give 4, 4 and 2, then 0 without touching the
// file. If the file now holds 7 bytes, they give 4 and 3, and the third read fails.
Result<std::size_t> SizedFileSource::read(std::span<char> buf, const CancelToken&) {
  if (meter_.cancelled()) return fail(cancelled_error());
  // At the header's size the member is complete, whatever the file holds by now.
  if (remaining_ == 0 || buf.empty()) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
  const std::size_t n = TW_TRY(read_file(file_, buf.first(want)));
  // A closed pipe lands here too, since read_file turns it into 0.
  if (n == 0) return fail(std::string(kFileShrankText), "unexpected-eof");
  remaining_ -= n;
  meter_.add_bytes(n);
  return n;
}

// Two tokens can stop this read: the writer's, asked here, and the caller's, handed on to the
// member's reader.
Result<std::size_t> TarMemberSource::read(std::span<char> buf, const CancelToken& cancel) {
  if (meter_.cancelled()) return fail(cancelled_error());
  const std::size_t n = TW_TRY(member_.read(buf, cancel));
  if (n > 0) meter_.add_bytes(n);
  return n;
}

// The totals are added to what `progress` already holds, and what was counted before a failure
// stays in it.
Result<std::vector<InputItem>> collect_archive_inputs(std::span<const std::string> sources,
                                                      WriteProgress& progress,
                                                      const CancelToken& cancel) {
  std::vector<InputItem> items;
  auto local = fs::make_local_backend();
  for (const auto& source : sources) {
    if (cancel.cancelled()) return fail(cancelled_error());
    const auto st = TW_TRY(platform::stat_path(source, false));
    // The member name starts at the source's own name; a source without a parent folder (the
    // root) keeps its whole path.
    std::string_view trimmed = source;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    // "/home/a/docs/" is trimmed to "/home/a/docs" and named "docs"; "/" stays "/".
    const auto cut = trimmed.find_last_of('/');
    const std::string name(
        cut == std::string_view::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(cut + 1));
    if (st.is_dir()) {
      items.push_back({std::string(source), name, true});
    } else if (st.is_regular() || st.is_symlink()) {
      items.push_back({std::string(source), name, false});
      progress.files_total += 1;
      // A link counts as a file but adds no bytes, as its target's data is not part of the total.
      if (st.is_regular()) progress.bytes_total += st.size;
      continue;
    } else {
      continue;
    }
    fs::WalkOptions options;
    // Answering true lets the walk go on past an entry it could not read.
    options.on_error = [](const fs::WalkError&) { return true; };
    TW_TRY(fs::walk(
        {local, std::string(source)}, options,
        [&](const fs::WalkItem& item) {
          // Below "docs" a file becomes "docs/a.txt". Below the root the prefix is empty, giving
          // "etc/hosts" rather than "//etc/hosts".
          std::string member = name == "/" ? "" : name + "/";
          member += item.relative_path();
          switch (item.kind) {
            case fs::WalkKind::Folder:
            case fs::WalkKind::MountPoint:
              items.push_back({item.path, std::move(member), true});
              break;
            case fs::WalkKind::File:
            case fs::WalkKind::Link:
              items.push_back({item.path, std::move(member), false});
              progress.files_total += 1;
              if (item.kind == fs::WalkKind::File) progress.bytes_total += item.meta.size;
              break;
            case fs::WalkKind::Other:
              break;
          }
          return fs::WalkAction::Continue;
        },
        cancel));
  }
  return items;
}

Result<NewArchiveFile> NewArchiveFile::create(std::string_view dest) {
  NewArchiveFile out;
  std::string_view name = dest;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  // A bare "a.zip" is refused because it has no slash, and "/" because nothing follows its slash;
  // both fail with EINVAL.
  const auto cut = name.find_last_of('/');
  if (cut == std::string_view::npos || cut + 1 == name.size())
    return fail(platform::os_error(EINVAL));
  out.name_ = std::string(name.substr(cut + 1));
  const auto folder = TW_TRY(platform::resolve_path(platform::parent_of(dest), true));
  // The folder stays open as a handle, and the create, rename and remove calls all work relative
  // to it, so they reach the same folder even if its path changes meanwhile.
  out.dir_ = TW_TRY(platform::open_folder_without_links(folder));
  // A random name taken by someone else is tried again with another one.
  for (int attempt = 0;; ++attempt) {
    out.temp_ = std::string(kNewArchivePrefix) + platform::random_name(6);
    auto made = platform::create_file_at(out.dir_, out.temp_);
    if (made) {
      out.file_ = std::move(*made);
      // The record needs the full path because a sweep has no folder handle. The root is written
      // as an empty prefix to avoid a double slash.
      write_record(fmt::format("{}/{}", folder == "/" ? "" : folder, out.temp_), out.record_lock_,
                   out.record_);
      return out;
    }
    // Only a name clash is tried again, up to nine names in all (attempts 0 to 8); other errors
    // end the loop at once.
    if (made.error().os_code != platform::kErrFileExists || attempt >= 8)
      return fail(std::move(made.error()));
  }
}

NewArchiveFile::~NewArchiveFile() { discard(); }

void NewArchiveFile::discard() {
  // `done_` is also true in a moved-from object, so its destructor leaves the file to the new
  // owner.
  if (done_ || temp_.empty()) return;
  done_ = true;
  if (file_.is_open()) (void)file_.close();
  (void)platform::remove_file_at(dir_, temp_);
  drop_record(record_lock_, record_);
}

Result<void> NewArchiveFile::commit() {
  if (done_) return fail(platform::os_error(EBADF));
  // Closing comes first so that an error reported by the close stops the rename, and the
  // destination's name is not given to a file that failed.
  auto closed = file_.close();
  if (closed) closed = platform::rename_no_replace_at(dir_, temp_, dir_, name_);
  if (!closed) {
    discard();
    return closed;
  }
  done_ = true;
  // Dropped after the rename: if the program dies in between, the record names a path that is
  // gone, and a sweep just clears the record.
  drop_record(record_lock_, record_);
  return {};
}

NewArchiveRecord::NewArchiveRecord(std::string_view temp_path) {
  write_record(temp_path, lock_, record_);
}

void NewArchiveRecord::drop() { drop_record(lock_, record_); }

// Affects later records only; one already made keeps its full id and is dropped from its old
// folder.
void record_new_archives_in(std::string_view data_dir) {
  std::lock_guard g(g_record_mutex);
  g_record_dir = data_dir.empty() ? std::string() : record_dir_of(data_dir);
}

std::size_t sweep_new_archive_leftovers(std::string_view data_dir) {
  const std::string dir = record_dir_of(data_dir);
  auto listing = platform::DirStream::open(dir);
  if (!listing) return 0;
  // The ids are gathered before the loop below deletes anything, so the folder does not change
  // while it is being listed.
  std::vector<std::string> ids;
  while (auto entry = listing->next())
    if (*entry && (*entry)->name.ends_with(".lock"))
      ids.push_back(dir + "/" + (*entry)->name.substr(0, (*entry)->name.size() - 5));
  std::size_t removed = 0;
  for (const auto& id : ids) {
    // A record whose writer lives is locked.
    auto lock = platform::LockFile::try_acquire(id + ".lock");
    // Either the attempt failed or another holder has the lock; in both cases the record is left
    // alone.
    if (!lock || !*lock) continue;
    auto opened = platform::open_read_no_wait(id + ".path", false);
    if (!opened) continue;
    auto text = opened->file.read_to_end();
    if (!text) continue;
    const std::string_view path = *text;
    const auto cut = path.find_last_of('/');
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const auto st = platform::stat_path(path, false);
    // The path comes from a file's text, so its name and type are checked before anything is
    // deleted. Links are not followed, so a link with the prefix is not a regular file here.
    if (name.starts_with(kNewArchivePrefix) && st && st->is_regular() &&
        platform::remove_file(path))
      ++removed;
    (void)platform::remove_file(id + ".path");
    (void)platform::remove_file(id + ".lock");
  }
  return removed;
}

}  // namespace tw::archive
