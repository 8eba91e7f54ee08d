#include "core/local_copy/local_copy.h"

#include <array>
#include <functional>
#include <span>

#include "base/io_kind.h"
#include "core/fs/location.h"
#include "platform/temp_folders.h"

namespace tw::fs {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool is_not_found(const Error& e) {
  return e.kind == io_kind::kNotFound || e.os_code == platform::kErrFileNotFound;
}

// The copy's file name: the original's last name, never a name that leads elsewhere.
std::string copy_name(std::string_view wanted, std::string_view path) {
  std::string_view name = wanted;
  if (name.empty()) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return "file";
  return std::string(name);
}

// The digest and size of a local file, read through one descriptor.
struct Content {
  Blake3::Digest digest{};
  std::uint64_t size = 0;
};

// Reads the whole copy, handing each piece to `sink` (when given).
Result<Content> read_copy(const std::string& path,
                          const std::function<Result<void>(std::string_view)>& sink) {
  platform::File f = TW_TRY(platform::File::open_read(path));
  if (!TW_TRY(f.stat()).is_regular())
    return fail("not a regular file: " + path, std::string(io_kind::kInvalidInput));
  Blake3 hasher;
  Content out;
  std::array<char, kChunk> buf;
  while (true) {
    const std::size_t n = TW_TRY(f.read(buf));
    if (n == 0) break;
    const std::string_view piece(buf.data(), n);
    hasher.update(piece);
    out.size += n;
    if (sink) TW_TRY(sink(piece));
  }
  out.digest = hasher.finalize();
  return out;
}

// What the local file system's guarded replace compares, for a file of the local backend.
std::optional<platform::FileStamp> local_file_stamp(FileBackend& backend, std::string_view path) {
  FolderOps* folders = backend.folder_ops();
  if (!folders || !backend.capabilities().is_local_fs) return std::nullopt;
  auto st = folders->stat_item(path);
  if (!st || !st->is_regular()) return std::nullopt;
  return platform::stamp_of(*st);
}

CommitOutcome conflict(ConflictKind kind, std::uint64_t bytes,
                       std::optional<ItemMeta> current = std::nullopt) {
  CommitOutcome out;
  out.status = CommitStatus::Conflict;
  out.conflict = kind;
  out.bytes = bytes;
  out.current = std::move(current);
  return out;
}

}  // namespace

bool same_version(const ItemStamp& a, const ItemStamp& b) {
  return a.meta.size == b.meta.size && a.meta.modified == b.meta.modified && a.tag == b.tag &&
         a.identity == b.identity;
}

CopyFolders process_copy_folders() {
  return {&tmpdir::global_temp_dir(), &tmpdir::global_large_temp_dir()};
}

// Makes copies; a friend of `LocalCopy`, so the copy's fields are set in one place.
class LocalCopyMaker {
 public:
  static Result<LocalCopyPtr> make(const ResolvedPath& where, const Place& named, OpContext& ctx,
                                   const LocalCopyOptions& options) {
    FileBackend& backend = *where.backend;
    const CancelToken& cancel = ctx.cancel;
    LocalCopyPtr copy(new LocalCopy());
    copy->where_ = where;
    copy->target_ = where.path;

    const bool remote = where.kind == LocationKind::Remote;
    // Uploading over a link would put a plain file in its place.
    if (remote && !options.read_only) {
      const ItemMeta own = TW_TRY(backend.stat(where.path, false, cancel));
      if (own.is_symlink) return fail(std::string(kRemoteLinkText));
    }
    copy->stamp_ = TW_TRY(backend.version_stamp(where.path, cancel));
    if (copy->stamp_.meta.is_dir)
      return fail(std::string(kCopyIsFolderText), std::string(io_kind::kInvalidInput));

    if (where.kind == LocationKind::Local && !options.copy_local) {
      copy->original_ = true;
      copy->path_ = where.path;
      copy->bytes_ = copy->stamp_.meta.size;
      return copy;
    }
    if (remote && !options.read_only && !copy->stamp_.meta.modified && !copy->stamp_.tag &&
        !copy->stamp_.identity)
      return fail(std::string(kNoVersionText));
    if (where.kind == LocationKind::Local) {
      // The commit replaces the file the links lead to, never a link by a file.
      copy->target_ = TW_TRY(backend.real_path(where.path, true, cancel));
      copy->local_stamp_ = local_file_stamp(backend, copy->target_);
    }
    if (where.kind == LocationKind::Archive) {
      copy->archive_file_ = TW_TRY(resolve(named.where.text, ctx));
      copy->archive_stamp_ =
          TW_TRY(copy->archive_file_->backend->version_stamp(copy->archive_file_->path, cancel));
    }

    // A file known to be too long is refused before anything is fetched.
    if (copy->stamp_.meta.size_known && copy->stamp_.meta.size > options.max_bytes)
      return fail(too_large(options), std::string(io_kind::kInvalidData));

    const CopyFolders folders = options.folders.value_or(process_copy_folders());
    const bool small = copy->stamp_.meta.size_known && copy->stamp_.meta.size <= kSmallCopyBytes;
    tmpdir::TempDirState* place = small ? folders.small : folders.large;
    if (!place) place = folders.small ? folders.small : folders.large;
    if (!place) return fail("no folder for local copies", std::string(io_kind::kOther));
    copy->folder_ = TW_TRY(place->next_path());
    // From here on a failure takes the folder with it (the copy's destructor).
    if (platform::check_private_folder(copy->folder_) != platform::FolderCheck::Private)
      return fail(std::string(tmpdir::kForeignText));
    copy->path_ = copy->folder_ + "/" + copy_name(options.name, where.path);

    TW_TRY(fetch(*copy, backend, options, cancel));

    // The copy is of one version only when the original kept it all along.
    if (cancel.cancelled()) return fail(cancelled_error());
    if (moved_meanwhile(*copy, cancel))
      return fail(std::string(remote ? kRemoteChangedWhileCopiedText : kChangedWhileCopiedText));
    // A copy for reading is never written back: it holds on to no backend (a connection, an
    // archive's member list) while it lives.
    if (options.read_only) {
      copy->where_.backend.reset();
      copy->archive_file_.reset();
    }
    return copy;
  }

 private:
  static std::string too_large(const LocalCopyOptions& options) {
    return options.too_large_text.empty() ? std::string("file too large") : options.too_large_text;
  }

  // Whether the original (an archive member: its archive file) is no longer at the version seen
  // before the copy; a version that cannot be read counts as moved.
  static bool moved_meanwhile(const LocalCopy& copy, const CancelToken& cancel) {
    if (copy.archive_file_) {
      auto after = copy.archive_file_->backend->version_stamp(copy.archive_file_->path, cancel);
      return !after || !same_version(*after, copy.archive_stamp_);
    }
    FileBackend& backend = *copy.where_.backend;
    auto after = backend.version_stamp(copy.where_.path, cancel);
    if (!after || !same_version(*after, copy.stamp_)) return true;
    return copy.local_stamp_ && local_file_stamp(backend, copy.target_) != copy.local_stamp_;
  }

  static Result<void> fetch(LocalCopy& copy, FileBackend& backend, const LocalCopyOptions& options,
                            const CancelToken& cancel) {
    platform::File file = TW_TRY(platform::create_private_file(copy.path_));
    OpenedFile opened = TW_TRY(backend.open_read(copy.where_.path, 0, cancel));
    Blake3 hasher;
    std::uint64_t total = 0;
    std::array<char, kChunk> buf;
    while (true) {
      const std::size_t n = TW_TRY(opened.reader->read(buf, cancel));
      if (n == 0) break;
      total += n;
      if (total > options.max_bytes)
        return fail(too_large(options), std::string(io_kind::kInvalidData));
      const std::string_view piece(buf.data(), n);
      hasher.update(piece);
      TW_TRY(file.write_all(piece));
    }
    TW_TRY(file.sync());
    if (options.read_only) TW_TRY(file.set_permissions(0400));
    TW_TRY(file.close());
    copy.digest_ = hasher.finalize();
    copy.bytes_ = total;
    return {};
  }
};

LocalCopy::~LocalCopy() {
  if (original_ || kept_ || folder_.empty()) return;
  (void)platform::remove_tree(folder_);
}

Result<bool> LocalCopy::changed() const {
  if (original_) return false;
  const Content now = TW_TRY(read_copy(path_, {}));
  return now.digest != digest_;
}

Result<Blake3::Digest> LocalCopy::content_digest() const {
  if (original_) return digest_;
  return TW_TRY(read_copy(path_, {})).digest;
}

Result<CommitOutcome> LocalCopy::commit(const CancelToken& cancel, bool overwrite) {
  if (original_) return CommitOutcome{CommitStatus::Unchanged, bytes_};
  const Content now = TW_TRY(read_copy(path_, {}));
  // An overwrite sends even an unchanged copy: the user asked for the original to hold it (one
  // that went away is made again).
  if (now.digest == digest_ && !overwrite) return CommitOutcome{CommitStatus::Unchanged, now.size};
  if (!where_.backend)
    return fail("a copy made for reading is never written back",
                std::string(io_kind::kUnsupported));
  if (archive_file_) {
    if (overwrite)
      return fail("an archive member is only written back while its archive is unchanged",
                  std::string(io_kind::kUnsupported));
    return commit_member(now.size, cancel);
  }
  return commit_file(now.size, cancel, overwrite);
}

Result<std::uint64_t> LocalCopy::write_new(std::string_view path, const CancelToken& cancel) const {
  if (!where_.backend || archive_file_ || original_)
    return fail("only a copy of a file of a backend is written as a new file",
                std::string(io_kind::kUnsupported));
  FileBackend& backend = *where_.backend;
  // A name already taken is refused before anything is sent; the guarded finish below refuses
  // one that appears meanwhile.
  if (auto there = backend.stat(path, false, cancel); there)
    return fail(std::string(kExistsText), std::string(io_kind::kAlreadyExists));
  else if (!is_not_found(there.error()))
    return fail(std::move(there.error()));
  BackendWriterPtr writer = TW_TRY(backend.create_write(path, false, cancel));
  const Content sent =
      TW_TRY(read_copy(path_, [&](std::string_view piece) { return writer->write(piece); }));
  CommitOptions options;
  options.mode = CommitMode::NoReplace;
  TW_TRY(writer->finish(options));
  return sent.size;
}

Result<CommitOutcome> LocalCopy::commit_file(std::uint64_t size, const CancelToken& cancel,
                                             bool overwrite) {
  FileBackend& backend = *where_.backend;
  if (!overwrite) {
    auto now = backend.version_stamp(target_, cancel);
    if (!now && is_not_found(now.error())) return conflict(ConflictKind::Deleted, size);
    if (!now) return fail(std::move(now.error()));
    if (!same_version(*now, stamp_)) return conflict(ConflictKind::Changed, size, now->meta);
    if (!verified_) return conflict(ConflictKind::Unverified, size, now->meta);
  }

  BackendWriterPtr writer = TW_TRY(backend.create_write(target_, false, cancel));
  // What is written is what is hashed: the copy may be saved again meanwhile.
  const Content sent =
      TW_TRY(read_copy(path_, [&](std::string_view piece) { return writer->write(piece); }));
  CommitOptions options;
  if (local_stamp_ && !overwrite) {
    // The local file system swaps the new file in only while the original is that very file.
    options.mode = CommitMode::ReplaceIfVersion;
    options.expected = local_stamp_;
  } else {
    // A server takes no guarded replace through the seam: the version was compared just above,
    // as close to the write as the protocol allows.
    options.mode = CommitMode::Replace;
  }
  if (auto done = writer->finish(options); !done) {
    if (done.error().message == kTargetChangedText) {
      auto current = backend.version_stamp(target_, cancel);
      if (!current) return conflict(ConflictKind::Deleted, sent.size);
      return conflict(ConflictKind::Changed, sent.size, current->meta);
    }
    return fail(std::move(done.error()));
  }
  digest_ = sent.digest;
  bytes_ = sent.size;
  // A version that cannot be read now, or one whose size is not what was sent, makes the next
  // guarded commit a conflict, never an overwrite.
  if (auto after = backend.version_stamp(target_, cancel)) {
    verified_ = !after->meta.size_known || after->meta.size == sent.size;
    stamp_ = std::move(*after);
  } else {
    verified_ = false;
    stamp_ = ItemStamp{};
    stamp_.tag = "unknown";
  }
  if (local_stamp_) local_stamp_ = local_file_stamp(backend, target_);
  return CommitOutcome{CommitStatus::Committed, sent.size};
}

Result<CommitOutcome> LocalCopy::commit_member(std::uint64_t size, const CancelToken& cancel) {
  FileBackend& outer = *archive_file_->backend;
  // The archive file's version guards the member: any change of the archive is a conflict.
  auto unchanged_archive = [&]() -> Result<std::optional<CommitOutcome>> {
    auto now = outer.version_stamp(archive_file_->path, cancel);
    if (!now && is_not_found(now.error()))
      return std::optional<CommitOutcome>(conflict(ConflictKind::Deleted, size));
    if (!now) return fail(std::move(now.error()));
    if (!same_version(*now, archive_stamp_))
      return std::optional<CommitOutcome>(conflict(ConflictKind::Changed, size, now->meta));
    return std::optional<CommitOutcome>();
  };
  if (auto refused = TW_TRY(unchanged_archive())) return *refused;

  UpdateSessionPtr session = TW_TRY(where_.backend->begin_update(cancel));
  struct Abort {
    UpdateSession* session;
    ~Abort() {
      if (session) session->abort();
    }
  } abort{session.get()};
  BackendWriterPtr writer = TW_TRY(session->create_write(where_.path));
  const Content sent =
      TW_TRY(read_copy(path_, [&](std::string_view piece) { return writer->write(piece); }));
  TW_TRY(writer->finish({}));
  if (auto refused = TW_TRY(unchanged_archive())) return *refused;
  TW_TRY(session->commit(cancel));
  abort.session = nullptr;
  digest_ = sent.digest;
  bytes_ = sent.size;
  if (auto after = outer.version_stamp(archive_file_->path, cancel)) {
    archive_stamp_ = std::move(*after);
  } else {
    archive_stamp_ = ItemStamp{};
    archive_stamp_.tag = "unknown";
  }
  return CommitOutcome{CommitStatus::Committed, sent.size};
}

Result<LocalCopyPtr> make_local_copy(const ResolvedPath& where, const Place& named, OpContext& ctx,
                                     const LocalCopyOptions& options) {
  return LocalCopyMaker::make(where, named, ctx, options);
}

Result<LocalCopyPtr> make_local_copy(const Place& named, OpContext& ctx,
                                     const LocalCopyOptions& options) {
  const ResolvedPath where = TW_TRY(resolve(named, ctx));
  return make_local_copy(where, named, ctx, options);
}

}  // namespace tw::fs
