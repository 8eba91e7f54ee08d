#include "core/media/convert/apply.h"

#include <atomic>
#include <cerrno>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/open_file.h"
#include "platform/this_process.h"
#include "platform/trash.h"

namespace tw::media {

namespace {

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The position of the dot that starts the name's extension; npos when it has none (no dot, or
// the only dot is the name's first character, or the name is "." or "..").
std::size_t extension_dot(std::string_view name) {
  if (name == "." || name == "..") return std::string_view::npos;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The current stamp of the item at `path`; none when it cannot be read.
std::optional<journal::Version> current_version(std::string_view path) {
  auto v = journal::file_version_of_path(path);
  if (!v) return std::nullopt;
  return *v;
}

// Whether anything, a dangling link too, holds the name.
bool occupied(std::string_view path) { return bool(platform::stat_path(path, false)); }

// A regular source file: metadata following links can be read and is neither a folder nor
// reached through a link.
bool source_is_regular_file(std::string_view src) {
  auto own = platform::stat_path(src, false);
  if (!own || own->is_symlink() || own->is_dir()) return false;
  return own->is_regular();
}

void fail_item(ConvertItem& item, std::string_view text) {
  item.status = ConvertStatus::Failed;
  item.progress = 0;
  item.out_bytes = 0;
  item.error = std::string(text);
}

// Deletes a leftover output against its recorded stamp, taken out of the item.
void drop_output(ConvertItem& item) {
  auto version = std::exchange(item.output_version, std::nullopt);
  if (version) (void)delete_if_unchanged(item.out, *version);
}

// Renames `path` to a fresh ".tw-del-" name in its folder without replacing anything; the new
// name.
Result<std::string> park_aside(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string dir(parent_of(path));
  for (;;) {
    std::string aside =
        join(dir.empty() ? "." : dir,
             ".tw-del-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
    auto moved = platform::rename_no_replace(path, aside);
    if (moved) return aside;
    if (moved.error().os_code != platform::kErrFileExists) return std::unexpected(moved.error());
  }
}

}  // namespace

std::string recycle_failed_text(std::string_view error) {
  return "無法把原檔移到資源回收筒:" + std::string(error);
}

std::string converted_final_path(std::string_view source, std::string_view ext) {
  const std::string_view dir = parent_of(source);
  const std::string_view name = name_of(source);
  const auto dot = extension_dot(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string candidate = join(dir, std::string(stem) + "." + std::string(ext));
  // The source's own name is free: the source leaves it before the rename. Only the very same
  // bytes count; a name differing in case may be another file on a case-sensitive file system.
  if (candidate == source || !occupied(candidate)) return candidate;
  // On a file system that folds case the candidate may be the source itself under another
  // spelling, and then the name is free as well.
  auto at_candidate = platform::stat_path(candidate, false);
  auto at_source = platform::stat_path(source, false);
  if (at_candidate && at_source && at_candidate->dev == at_source->dev &&
      at_candidate->ino == at_source->ino)
    return candidate;
  for (std::uint64_t n = 1;; ++n) {
    std::string next =
        join(dir, std::string(stem) + " (" + std::to_string(n) + ")." + std::string(ext));
    if (!occupied(next)) return next;
  }
}

Result<std::pair<std::string, std::string>> apply_converted_item(ConvertItem& item) {
  const auto src_now = current_version(item.src);
  if (!src_now || !item.source_version || *src_now != *item.source_version)
    return fail(std::string(kSourceChangedText));
  const auto out_now = current_version(item.out);
  if (!out_now || !item.output_version || *out_now != *item.output_version)
    return fail(std::string(kOutputUnconfirmedText));
  std::string final_path = converted_final_path(item.src, item.ext);
  if (auto trashed = platform::trash_item(item.src); !trashed)
    return fail(recycle_failed_text(trashed.error().message));
  if (auto renamed = platform::rename_no_replace(item.out, final_path); !renamed)
    return fail("原檔已在資源回收筒,但新檔無法改名:" + renamed.error().message + "(新檔在 " +
                item.out + ")");
  item.final_path = utf8_lossy(final_path);
  item.status = ConvertStatus::Applied;
  return std::pair<std::string, std::string>(item.src, std::move(final_path));
}

Result<DeleteOutcome> delete_if_unchanged(std::string_view path, const journal::Version& expected) {
  if (!expected.id) return DeleteOutcome::NotDeleted;
  // Opened without following a final link, and without waiting on a pipe put in its place.
  const std::string p(path);
  auto opened = platform::open_read_no_wait(p, /*follow_links=*/false);
  if (!opened) {
    const int code = opened.error().os_code;
    const auto is = [&](int err) { return code == platform::windows_error_code(err); };
    if (is(ENOENT) || is(ENOTDIR)) return DeleteOutcome::NotDeleted;
    if (is(ELOOP)) return DeleteOutcome::NotDeleted;  // a link: never followed, never deleted
    return std::unexpected(std::move(opened.error()));
  }
  const platform::FileStat st = opened->stat;
  if (st.is_dir() || !st.is_regular()) return DeleteOutcome::NotDeleted;
  const journal::Version now = journal::version_of_stat(st);
  if (!now.id || now != expected) return DeleteOutcome::NotDeleted;
  // The name is first moved to a private one beside it, where nobody else looks; only when that
  // name still leads to the open file that was compared is it unlinked, else it is put back.
  const std::string aside = TW_TRY(park_aside(p));
  auto parked = platform::stat_path(aside, false);
  if (!parked || parked->dev != st.dev || parked->ino != st.ino) {
    (void)platform::rename_no_replace(aside, p);
    return DeleteOutcome::NotDeleted;
  }
  if (auto removed = platform::remove_file(aside); !removed) {
    (void)platform::rename_no_replace(aside, p);
    return std::unexpected(std::move(removed.error()));
  }
  return DeleteOutcome::Deleted;
}

bool check_convert_item(ConvertQueue& queue) {
  bool changed = false;
  for (ConvertItem& item : queue.items) {
    if (item.status != ConvertStatus::Pending && item.status != ConvertStatus::Done) continue;
    if (!source_is_regular_file(item.src)) {
      fail_item(item, kSourceGoneText);
      changed = true;
      continue;
    }
    if (item.status == ConvertStatus::Pending) continue;
    const auto out_now = current_version(item.out);
    if (!item.output_version || !out_now || *out_now != *item.output_version) {
      fail_item(item, kOutputGoneText);
      changed = true;
    }
  }
  return changed;
}

void discard_convert_output(ConvertQueue& queue) {
  for (ConvertItem& item : queue.items) {
    switch (item.status) {
      case ConvertStatus::Pending:
      case ConvertStatus::Running:
      case ConvertStatus::Done:
        drop_output(item);
        break;
      case ConvertStatus::Failed:
      case ConvertStatus::Skipped:
      case ConvertStatus::Stalled:
        // Without its source the output may be the only copy left.
        if (source_is_regular_file(item.src)) drop_output(item);
        break;
      case ConvertStatus::Applied:
      case ConvertStatus::Nogain:
      case ConvertStatus::Discarded:
        break;
    }
  }
}

void apply_reviewed_conversions(LiveConvertQueue& live, const ConvertJournalSink& sink,
                                const ConvertNotifier& notifier) {
  const ConvertNotifier notify = notifier ? notifier : [](ConvertUpdate, std::size_t) {};
  std::size_t count = 0;
  {
    std::lock_guard lock(live.mutex);
    check_convert_item(live.queue);
    live.queue.running = true;
    count = live.queue.items.size();
  }
  notify(ConvertUpdate::Queue, 0);
  for (std::size_t i = 0; i < count; ++i) {
    ConvertItem copy;
    {
      std::lock_guard lock(live.mutex);
      if (i >= live.queue.items.size() || live.queue.items[i].status != ConvertStatus::Done)
        continue;
      copy = live.queue.items[i];
    }
    std::optional<std::pair<std::string, std::string>> applied;
    if (copy.keep) {
      auto done = apply_converted_item(copy);
      if (done) {
        applied = std::move(*done);
      } else {
        copy.status = ConvertStatus::Failed;
        copy.error = done.error().message;
      }
    } else {
      drop_output(copy);
      copy.status = ConvertStatus::Discarded;
    }
    {
      std::lock_guard lock(live.mutex);
      if (i < live.queue.items.size()) live.queue.items[i] = copy;
    }
    if (applied && sink) sink(applied->first, applied->second);
    notify(ConvertUpdate::Item, i);
  }
  {
    std::lock_guard lock(live.mutex);
    live.queue.running = false;
  }
  notify(ConvertUpdate::Queue, 0);
}

}  // namespace tw::media
