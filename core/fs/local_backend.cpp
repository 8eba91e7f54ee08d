#include "core/fs/local_backend.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/io_kind.h"
#include "base/path_names.h"
#include "core/fs/local_backend_folders.h"
#include "core/fs/local_items.h"
#include "core/fs/safe_file.h"
#include "platform/mounts.h"
#include "platform/trash.h"

namespace tw::fs {

namespace {

using platform::File;
using platform::FileStat;

Result<std::string_view> local_path(std::string_view path) {
  if (!vpath::is_posix_form(path)) return std::unexpected(bad_local_path_error());
  return path;
}

ItemMeta meta_from_stat(const FileStat& st, std::string_view name) {
  ItemMeta m;
  std::uint32_t attrs = platform::windows_attributes(st, name);
  m.attributes = attrs;
  m.is_symlink = st.is_symlink();
  m.is_dir = st.is_dir();
  // Folders and links have no byte size of their own, as on Windows.
  m.size = m.is_dir || m.is_symlink ? 0 : st.size;
  m.modified = platform::to_filetime(st.mtime);
  if (st.btime) m.created = platform::to_filetime(*st.btime);
  m.size_known = true;
  m.readonly = attrs & platform::kAttrReadonly;
  m.hidden = attrs & platform::kAttrHidden;
  m.system = attrs & platform::kAttrSystem;
  m.owner_id = st.uid;
  m.group_id = st.gid;
  return m;
}

// An entry whose metadata could not be read: what the folder listing itself tells.
ItemMeta meta_from_listing(bool is_dir, std::string_view name) {
  ItemMeta m;
  std::uint32_t attrs = is_dir ? platform::kAttrDirectory : 0;
  if (!name.empty() && name.front() == '.') attrs |= platform::kAttrHidden;
  m.attributes = attrs ? attrs : platform::kAttrNormal;
  m.is_dir = is_dir;
  m.hidden = attrs & platform::kAttrHidden;
  return m;
}

// A link's target is read only for links, which a listing holds few of.
void add_link_target(ItemMeta& meta, const std::string& path) {
  if (!meta.is_symlink) return;
  if (auto target = platform::read_link(path)) meta.link_target = std::move(*target);
}

class LocalDirIterator final : public DirIterator {
 public:
  LocalDirIterator(platform::DirStream stream, std::string folder)
      : stream_(std::move(stream)), folder_(std::move(folder)) {
    if (folder_.ends_with('/')) folder_.pop_back();
  }

  std::optional<Result<DirItem>> next() override {
    auto entry = stream_.next();
    if (!entry) return std::nullopt;
    if (!*entry) return Result<DirItem>(std::unexpected(entry->error()));
    platform::DirEntry& e = **entry;
    DirItem item;
    item.meta = e.stat ? meta_from_stat(*e.stat, e.name) : meta_from_listing(e.is_dir, e.name);
    add_link_target(item.meta, folder_ + "/" + e.name);
    item.name = std::move(e.name);
    return Result<DirItem>(std::move(item));
  }

 private:
  platform::DirStream stream_;
  std::string folder_;
};

class LocalReader final : public ByteReader {
 public:
  explicit LocalReader(File f) : file_(std::move(f)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read(buf);
  }
  bool reads_on_any_thread() const override { return true; }

 private:
  File file_;
};

std::atomic<std::uint64_t> g_writer_counter{0};

Error recycle_not_taken_error() {
  return Error("資源回收筒沒有移走這個項目", std::string(io_kind::kOther));
}

// Parent folders already resolved in one batch, by their text: the items of one folder come
// together, and resolving a folder costs a look at every component of its path.
using ResolvedParents = std::unordered_map<std::string, std::string>;

// The path the trash acts on: absolute, its parent folder resolved to the folder the kernel
// reaches, and its own last name kept, so that a link goes to the trash as the link.
// Whether `path` names an item the trash could act on at all: a local path with a last name.
bool recycle_path_form_ok(std::string_view path) {
  if (!vpath::is_posix_form(path)) return false;
  const std::string_view name = last_name(path);
  return !name.empty() && name != "/" && name != "." && name != "..";
}

Result<std::string> recycle_target(std::string_view path, ResolvedParents& resolved) {
  if (!recycle_path_form_ok(path)) return std::unexpected(recycle_not_taken_error());
  const std::string_view name = last_name(path);
  const std::string parent_text(platform::parent_of(path));
  auto it = resolved.find(parent_text);
  if (it == resolved.end()) {
    auto real = platform::resolve_path(parent_text, true);
    if (!real) return std::unexpected(recycle_not_taken_error());
    it = resolved.emplace(parent_text, std::move(*real)).first;
  }
  return fmt::format("{}/{}", it->second == "/" ? "" : it->second, name);
}

// Removable and network file systems have no recycle bin for the program, as on Windows: their
// items are deleted for good after the user agreed.
bool on_removable_or_network(std::string_view path) {
  if (platform::is_network_path(path)) return true;
  const platform::Volume* best = nullptr;
  auto volumes = platform::list_volumes_recent();
  for (const auto& v : *volumes) {
    const bool under =
        v.path == "/" || path == v.path ||
        (path.starts_with(v.path) && path.size() > v.path.size() && path[v.path.size()] == '/');
    if (under && (!best || v.path.size() > best->path.size())) best = &v;
  }
  return best && (best->kind == platform::VolumeKind::removable ||
                  best->kind == platform::VolumeKind::network);
}

thread_local std::function<void(const std::string&, const std::string&)> guarded_swap_test_hook;

class LocalWriter final : public BackendWriter {
 public:
  LocalWriter(std::string target, std::string temp, File file)
      : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}

  ~LocalWriter() override { discard(); }

  Result<void> write(std::string_view data) override {
    if (!file_.is_open()) return std::unexpected(stream_closed_error());
    if (buffer_.size() + data.size() > kBufferSize) {
      TW_TRY(flush());
      if (data.size() >= kBufferSize) return file_.write_all(data);
    }
    buffer_.append(data);
    return {};
  }

  Result<void> flush() override {
    if (!file_.is_open()) return std::unexpected(stream_closed_error());
    if (buffer_.empty()) return {};
    auto r = file_.write_all(buffer_);
    buffer_.clear();
    return r;
  }

  Result<void> set_modified(FileTime ft) override {
    if (!file_.is_open()) return std::unexpected(stream_closed_error());
    modified_ = ft;
    return {};
  }

  Result<void> finish(const CommitOptions& options) override {
    if (!file_.is_open()) return std::unexpected(stream_closed_error());
    auto done = commit(options);
    discard();  // the writer is closed whatever happened; a failed commit leaves no temporary
    return done;
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  Result<void> commit(const CommitOptions& options) {
    TW_TRY(flush());
    if (modified_) TW_TRY(file_.set_modified(*modified_));
    std::optional<std::uint32_t> perms = options.permissions;
    if (!perms && options.mode != CommitMode::NoReplace) {
      // A replaced file keeps the permission bits of the file it replaces.
      // A read-only target does not make the new file read-only: that is the commit's own
      // choice (`readonly`).
      if (auto old = platform::stat_path(target_, true); old && old->is_regular())
        perms = (old->mode & 0777) | 0200;
    }
    if (perms) TW_TRY(file_.set_permissions(*perms & 0777));
    if (options.readonly) {
      auto st = TW_TRY(file_.stat());
      TW_TRY(file_.set_permissions(st.mode & 0555));
    }
    // The data must be on the disk before its name is: a crash never leaves a short file.
    TW_TRY(file_.sync());
    TW_TRY(file_.close());
    switch (options.mode) {
      case CommitMode::Replace:
        TW_TRY(platform::rename_replace(temp_, target_));
        break;
      case CommitMode::NoReplace:
        TW_TRY(platform::rename_no_replace(temp_, target_));
        break;
      case CommitMode::ReplaceIfVersion:
        TW_TRY(replace_if_unchanged(options));
        break;
    }
    temp_.clear();
    (void)platform::sync_parent_dir(target_);
    return {};
  }

  // Swaps the new file in, then checks that what was swapped out is still the file the caller
  // expected; if not, swaps back. No other writer can slip in between the check and the swap.
  Result<void> replace_if_unchanged(const CommitOptions& options) {
    auto changed = [] {
      return std::unexpected(Error(std::string(kTargetChangedText), std::string(io_kind::kOther)));
    };
    // A target removed since the caller looked at it has changed too; any other failure to
    // look at it is the answer.
    auto current = platform::stat_path(target_, false);
    if (!current && current.error().kind == io_kind::kNotFound) return changed();
    if (!current) return std::unexpected(std::move(current.error()));
    if (!options.expected || platform::stamp_of(*current) != *options.expected) return changed();
    auto swapped = platform::rename_exchange(temp_, target_);
    if (!swapped) {
      // A file system without atomic exchange: the check above is the best there is. Any other
      // failure (the target gone since the check) means the target changed.
      const int code = swapped.error().os_code;
      const bool unsupported = code == platform::windows_error_code(EINVAL) ||
                               code == platform::windows_error_code(ENOSYS) ||
                               code == platform::windows_error_code(EOPNOTSUPP);
      if (!unsupported) return changed();
      return platform::rename_replace(temp_, target_);
    }
    if (guarded_swap_test_hook) guarded_swap_test_hook(target_, temp_);
    auto old = platform::stat_path(temp_, false);
    // A rename moves the change time, so the swapped-out file is compared without it.
    auto same_file = [&](const FileStat& st) {
      const auto& e = *options.expected;
      return st.dev == e.dev && st.ino == e.ino && st.size == e.size && st.mtime == e.mtime;
    };
    if (!old || !same_file(*old)) {
      if (auto back = platform::rename_exchange(temp_, target_); !back) {
        // The swapped-out file is someone else's newer content: it must outlive this writer,
        // which would otherwise delete it as its temporary file. The user is told where it is.
        const std::string kept = std::exchange(temp_, std::string());
        return fail(Error(fmt::format("{}無法換回原檔（{}）；原檔現在位於 {}", kTargetChangedText,
                                      back.error().message, kept),
                          std::string(kStrandedKind)));
      }
      return changed();
    }
    (void)::unlink(temp_.c_str());  // the replaced file
    return {};
  }

  void discard() {
    (void)file_.close();
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
      temp_.clear();
    }
  }

  std::string target_;
  std::string temp_;  // empty once committed
  File file_;
  std::string buffer_;
  std::optional<FileTime> modified_;
};

// The recycle bin's recent answers for the plain items of a folder (by the folder's text and
// the device of its items), kept for a moment. The move itself checks every item again, so an
// answer that went stale meanwhile costs a refused batch, never a wrong move.
class RecentFolderAnswers {
 public:
  std::optional<bool> find(std::string_view folder, std::uint64_t dev) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(std::string(folder));
    if (it == answers_.end() || it->second.dev != dev ||
        std::chrono::steady_clock::now() - it->second.when > kFresh)
      return std::nullopt;
    return it->second.ok;
  }

  void remember(std::string_view folder, std::uint64_t dev, bool ok) {
    std::lock_guard lock(mutex_);
    if (answers_.size() >= kMaxFolders) answers_.clear();
    answers_[std::string(folder)] = {dev, ok, std::chrono::steady_clock::now()};
  }

 private:
  static constexpr auto kFresh = std::chrono::seconds(2);
  static constexpr std::size_t kMaxFolders = 1024;
  struct Answer {
    std::uint64_t dev = 0;
    bool ok = false;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Answer> answers_;
};

// Reads of one local file at any offset: pread on the descriptor opened once.
class LocalPositionedFile final : public PositionedFile {
 public:
  explicit LocalPositionedFile(File f) : file_(std::move(f)) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read_at(offset, buf);
  }

 private:
  File file_;
};

class LocalPositionedReads final : public PositionedReads {
 public:
  Result<OpenedPositioned> open_positioned(std::string_view path,
                                           const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    auto p = TW_TRY(local_path(path));
    auto f = TW_TRY(File::open_read(p));
    auto st = TW_TRY(f.stat());
    return OpenedPositioned{std::make_unique<LocalPositionedFile>(std::move(f)),
                            meta_from_stat(st, last_name(p))};
  }
};

class LocalBackend final : public FileBackend, public TreeWalkBackend {
 public:
  BackendCaps capabilities() const override {
    BackendCaps caps;
    caps.time_granularity = std::chrono::nanoseconds(100);
    caps.is_local_fs = true;
    return caps;
  }

  // Looks at the token before opening and before every item.
  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return std::unexpected(cancelled_error());
    auto p = TW_TRY(local_path(path));
    auto stream = TW_TRY(platform::DirStream::open(p));
    DirIteratorPtr items = std::make_unique<LocalDirIterator>(std::move(stream), std::string(p));
    if (!cancel.can_cancel()) return items;
    return cancellable(std::move(items), cancel);
  }

  Result<ItemMeta> stat(std::string_view path, bool follow_links,
                        const CancelToken& cancel) override {
    auto p = TW_TRY(local_path(path));
    auto st = TW_TRY(platform::stat_path(p, follow_links));
    ItemMeta meta = meta_from_stat(st, last_name(p));
    add_link_target(meta, std::string(p));
    return meta;
  }

  // The file's identity (device, inode, change time) tells a file replaced under the same
  // name, size and modification time from the one that was looked at.
  Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    auto p = TW_TRY(local_path(path));
    auto st = TW_TRY(platform::stat_path(p, true));
    ItemStamp out{meta_from_stat(st, last_name(p)), std::nullopt};
    out.identity = fmt::format("{}:{}:{}.{}", st.dev, st.ino, st.ctime.sec, st.ctime.nsec);
    return out;
  }

  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    auto p = TW_TRY(local_path(path));
    auto f = TW_TRY(File::open_read(p));
    auto st = TW_TRY(f.stat());
    if (offset != 0) TW_TRY(f.seek(offset));
    return OpenedFile{std::make_unique<LocalReader>(std::move(f)), meta_from_stat(st, last_name(p)),
                      platform::stamp_of(st)};
  }

  Result<BackendWriterPtr> create_write(std::string_view path, bool resume,
                                        const CancelToken& cancel) override {
    if (resume)
      return fail("resume is not supported on local files", std::string(io_kind::kUnsupported));
    auto p = TW_TRY(local_path(path));
    std::string_view folder = platform::parent_of(p);
    std::string temp =
        fmt::format("{}/{}", folder == "/" ? "" : folder,
                    local_writer_temp_name(::getpid(), g_writer_counter.fetch_add(1)));
    auto f = TW_TRY(File::create_or_truncate(temp));
    return BackendWriterPtr(
        std::make_unique<LocalWriter>(std::string(p), std::move(temp), std::move(f)));
  }

  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    return platform::create_dir_all(TW_TRY(local_path(path)));
  }

  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    return platform::remove_file(TW_TRY(local_path(path)));
  }

  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    return platform::remove_tree(TW_TRY(local_path(path)));
  }

  Result<void> rename(std::string_view from, std::string_view to, RenameMode mode,
                      const CancelToken& cancel) override {
    auto f = TW_TRY(local_path(from));
    auto t = TW_TRY(local_path(to));
    if (mode == RenameMode::NoReplace) return platform::rename_no_replace(f, t);
    return platform::rename_replace(f, t);
  }

  Result<void> set_modified(std::string_view path, FileTime ft,
                            const CancelToken& cancel) override {
    return platform::set_modified(TW_TRY(local_path(path)), ft);
  }

  Result<std::string> canonicalize(std::string_view path, const CancelToken& cancel) override {
    return platform::canonical_path(TW_TRY(local_path(path)));
  }

  Result<void> recycle(std::string_view path, const CancelToken& cancel) override {
    RecycleItem one{std::string(path), {}};
    return recycle_many({&one, 1}, cancel);
  }

  // Whether the item may go to the recycle bin: a trash folder on its own file system can take
  // it, and it is on neither a removable nor a network drive. A file or link that is not a mount
  // point of its own lies on its folder's file system, so the folder's recent answer is its
  // answer: a delete of many items looks at each folder once, not at every item's path.
  bool recycle_available(std::string_view path) override {
    if (!recycle_path_form_ok(path)) return false;
    auto st = platform::stat_path(path, false);
    if (!st) return false;
    const bool own_answer = st->is_dir() || st->mount_root;
    const std::string_view folder = platform::parent_of(path);
    if (!own_answer)
      if (auto known = recycle_answers_.find(folder, st->dev)) return *known;
    ResolvedParents resolved;
    auto target = recycle_target(path, resolved);
    if (!target) return false;
    const bool ok = platform::trash_can_take(*target) && !on_removable_or_network(*target);
    if (!own_answer) recycle_answers_.remember(folder, st->dev, ok);
    return ok;
  }

  // All or none: every item is checked before the first one moves (one item without a usable
  // trash, or a missing one, refuses the whole batch), and when a move fails half way the items
  // already moved are put back, so the caller's per-item fallback sees every item in place. The
  // items are renamed from their folders' descriptors, so a successful move is itself the proof
  // that the item left its place.
  Result<void> recycle_many(std::span<const RecycleItem> items,
                            const CancelToken& cancel) override {
    std::vector<std::string> targets;
    targets.reserve(items.size());
    ResolvedParents resolved;
    for (const auto& item : items) targets.push_back(TW_TRY(recycle_target(item.path, resolved)));
    if (auto moved = platform::trash_items(targets); !moved) {
      if (moved.error().is(io_kind::kUnsupported)) return std::unexpected(no_recycle_bin_error());
      // A system error keeps its own text and number (an item in use is already error 32).
      return std::unexpected(std::move(moved.error()));
    }
    return {};
  }

  bool names_fold_case(std::string_view folder) override {
    return vpath::is_posix_form(folder) && platform::names_fold_case(folder);
  }

  bool is_network_path(std::string_view path) override {
    // A share by its form (either spelling), which names nothing on this machine.
    const std::string_view text = vpath::trim_spaces(path);
    if (text.starts_with("\\\\") || text.starts_with("//")) return true;
    return vpath::is_posix_form(path) && platform::is_network_path(path);
  }

  Tristate seek_penalty(std::string_view path) override {
    if (!vpath::is_posix_form(path)) return Tristate::Unknown;
    auto rotating = platform::seek_penalty(path);
    if (!rotating) return Tristate::Unknown;
    return *rotating ? Tristate::Yes : Tristate::No;
  }

  bool parallel_scan() const override { return true; }

  FolderOps* folder_ops() override { return &local_folder_ops(); }

  PositionedReads* positioned_reads() override { return &positioned_; }

  std::unique_ptr<WalkSource> walk_source(const WalkOptions& options, const CancelToken&) override {
    return local_walk_source(options);
  }

  Result<std::string> real_path(std::string_view path, bool follow_last,
                                const CancelToken& cancel) override {
    return resolve_local_path(path, follow_last);
  }

  // `path` as `real_path` gave it: every folder on the way is opened without following links.
  Result<std::string> make_dir(std::string_view path, const CancelToken&) override {
    return make_dir_local(path);
  }

  // `path` as `real_path` gave it (the last link not followed). Its folder is opened without
  // following links, so the item renamed is the one that was looked at.
  Result<std::string> rename_item(std::string_view path, std::string_view new_name,
                                  const CancelToken& cancel) override {
    TW_TRY(local_path(path));
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::string_view name = last_name(trimmed);
    if (trimmed == "/" || name.empty() || name == "." || name == "..")
      return fail(std::string(kNoParentText), std::string(kRefusedKind));
    const LocalItem item{std::string(platform::parent_of(trimmed)), std::string(name)};
    TW_TRY(rename_local(item, new_name));
    return LocalItem{item.folder, std::string(new_name)}.path();
  }

 private:
  RecentFolderAnswers recycle_answers_;
  LocalPositionedReads positioned_;
};

}  // namespace

ItemMeta local_item_meta(const platform::FileStat& st, std::string_view name) {
  return meta_from_stat(st, name);
}

std::unique_ptr<PositionedFile> local_positioned_file(platform::File file) {
  return std::make_unique<LocalPositionedFile>(std::move(file));
}

Error bad_local_path_error() {
  Error e = Error::os(platform::kErrBadPathname, "The specified path is invalid. (os error 161)");
  e.kind = io_kind::kInvalidInput;
  return e;
}

std::string local_writer_temp_name(long pid, std::uint64_t count) {
  return fmt::format(".tw{}_{}.tmp", pid, count);
}

void set_guarded_swap_test_hook(
    std::function<void(const std::string& target, const std::string& swapped_out)> hook) {
  guarded_swap_test_hook = std::move(hook);
}

FileBackendPtr make_local_backend() { return std::make_shared<LocalBackend>(); }

}  // namespace tw::fs
