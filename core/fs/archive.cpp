/*
 * Provides a backend for paths inside an archive that answers each file operation with one fixed
 * "unsupported" error, and a cache of archive member lists. The cache takes a stamp of the archive
 * file, looks for a list with the same text and stamp, and otherwise calls the reader and stores
 * the result. Its records are kept from least to most recently used, and a mutex guards them
 * during lookup and change but not during reading.
 */
#include "core/fs/archive.h"

#include <functional>

#include "base/io_kind.h"

namespace tw::fs {

namespace {

// Everything inside one archive while the readers are not built: no operation is offered, and
// every one answers that archive contents are not available.
class UnbuiltArchiveBackend final : public FileBackend {
 public:
  // Setting the low bit turns a hash of 0 into 1 and 6 into 7, while odd values stay. The same
  // archive text gives the same ID within one run.
  explicit UnbuiltArchiveBackend(std::string_view archive)
      // Nonzero: 0 is the local file system.
      : id_(std::hash<std::string_view>{}(archive) | 1) {}

  std::uint64_t location_id() const override { return id_; }
  BackendCaps capabilities() const override {
    BackendCaps caps;
    caps.can_rename = false;
    caps.ops = 0;
    caps.lacking_text = std::string(kArchiveNotBuiltText);
    return caps;
  }
  Result<DirIteratorPtr> read_dir(std::string_view, const CancelToken&) override {
    return lacking();
  }
  Result<ItemMeta> stat(std::string_view, bool, const CancelToken&) override { return lacking(); }
  Result<ItemStamp> version_stamp(std::string_view, const CancelToken&) override {
    return lacking();
  }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t, const CancelToken&) override {
    return lacking();
  }
  Result<BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return lacking();
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return lacking(); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return lacking(); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return lacking(); }
  Result<void> rename(std::string_view, std::string_view, RenameMode, const CancelToken&) override {
    return lacking();
  }
  Result<void> set_modified(std::string_view, FileTime, const CancelToken&) override {
    return lacking();
  }
  Result<std::string> canonicalize(std::string_view, const CancelToken&) override {
    return lacking();
  }
  Result<void> recycle(std::string_view, const CancelToken&) override { return lacking(); }
  Result<void> recycle_many(std::span<const RecycleItem>, const CancelToken&) override {
    return lacking();
  }
  Result<std::string> real_path(std::string_view, bool, const CancelToken&) override {
    return lacking();
  }
  Result<std::string> make_dir(std::string_view, const CancelToken&) override { return lacking(); }
  Result<std::string> rename_item(std::string_view, std::string_view, const CancelToken&) override {
    return lacking();
  }
  Result<UpdateSessionPtr> begin_update(const CancelToken&) override { return lacking(); }

 private:
  // The bare error type converts to a result of whatever value type, so one helper can serve
  // methods with different return types.
  static std::unexpected<Error> lacking() {
    return fail(std::string(kArchiveNotBuiltText), std::string(io_kind::kUnsupported));
  }
  std::uint64_t id_;
};

class UnbuiltArchiveResolver final : public ArchiveResolver {
 public:
  // Opening succeeds without touching the archive, even one that does not exist; the error comes
  // with the first operation on the backend.
  Result<FileBackendPtr> open(const ArchiveSource& source, OpContext&) override {
    return make_archive_backend(source.text);
  }
};

}  // namespace

FileBackendPtr make_archive_backend(std::string_view archive) {
  return std::make_shared<UnbuiltArchiveBackend>(archive);
}

ArchiveResolverPtr make_unbuilt_archive_resolver() {
  return std::make_shared<UnbuiltArchiveResolver>();
}

Result<ArchiveStamp> archive_stamp(const ArchiveSource& source, const CancelToken& cancel) {
  // The outer backend must be set, as it is used without a check. Its error goes straight back to
  // the caller.
  const ItemStamp st = TW_TRY(source.outer->version_stamp(source.path, cancel));
  ArchiveStamp out{st.meta.size, st.meta.modified, st.identity};
  // The tag stands in when the backend gives no identity, so a replaced file of equal size and
  // time can still be told apart where a tag exists.
  if (!out.identity) out.identity = st.tag;
  return out;
}

Result<MemberListPtr> ArchiveMemberCache::members(const ArchiveSource& source,
                                                  const CancelToken& cancel, const Reader& read) {
  auto stamp = archive_stamp(source, cancel);  // one stat of the archive file
  // A cancelled stamp ends the call here; other stamp errors still allow an uncached read.
  if (!stamp && is_cancelled(stamp.error())) return fail(std::move(stamp.error()));
  if (!stamp) {
    // Nothing to tell a later state of the file by: read it, keep nothing.
    return std::make_shared<const MemberList>(TW_TRY(read()));
  }
  {
    // The lock ends with this block, so a slow read does not hold up other callers. Two callers
    // that miss together may both read the archive, and the later store replaces the earlier
    // record.
    std::lock_guard lock(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->text != source.text || it->stamp != *stamp) continue;
      // Splicing moves the node to the recently used end without copying it, which is why the
      // record found is then the last one.
      records_.splice(records_.end(), records_, it);
      return records_.back().members;
    }
  }
  auto list = std::make_shared<const MemberList>(TW_TRY(read()));
  // The stamp was taken before the read. If the archive changes meanwhile, the list is filed under
  // the old stamp, and a later call that sees a different stamp reads again.
  store(Record{source.text, std::move(*stamp), list});
  return list;
}

void ArchiveMemberCache::store(Record record) {
  // Declared before the lock, so it is destroyed after the lock is released, and freeing a long
  // list does not keep others waiting.
  std::list<Record> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  // A changed archive replaces its stale list, whatever stamp that had.
  for (auto it = records_.begin(); it != records_.end();) {
    // The next position is taken first because a spliced node belongs to the other list, where
    // stepping on from it would leave the records.
    auto next = std::next(it);
    if (it->text == record.text) dropped.splice(dropped.end(), records_, it);
    it = next;
  }
  // The newest record goes to the end and the surplus leaves from the front: with room for two,
  // adding C to A and B drops A. With a capacity of 0 the new record goes too, but the caller
  // still holds its own list.
  records_.push_back(std::move(record));
  while (records_.size() > capacity_) dropped.splice(dropped.end(), records_, records_.begin());
}

void ArchiveMemberCache::forget(std::string_view text) {
  // Records go by their text whatever their stamp. A caller that already holds a list keeps it, as
  // the lists are shared.
  std::list<Record> dropped;
  std::lock_guard lock(mutex_);
  for (auto it = records_.begin(); it != records_.end();) {
    auto next = std::next(it);
    if (it->text == text) dropped.splice(dropped.end(), records_, it);
    it = next;
  }
}

}  // namespace tw::fs
