/*
 * Supplies what a location does when its backend brings nothing of its own, and the registry that
 * hands out resolvers. The default folder creation and renaming go through `ensure_name_free`
 * first, so a namesake or an unclear answer stops them before anything changes. The default update
 * session forwards each change to the backend at once and keeps only a closed flag. The registry
 * guards its resolvers with one shared mutex: lookups copy a shared pointer under it, and
 * registration swaps under it but releases the old resolver after unlocking.
 */
#include "core/fs/backend.h"

#include <atomic>
#include <mutex>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/fs/archive.h"
#include "core/fs/connection.h"
#include "core/fs/local_backend.h"
#include "core/vpath/names.h"

namespace tw::fs {

Error no_recycle_bin_error() { return Error("no recycle bin", std::string(io_kind::kUnsupported)); }

Error stream_closed_error() { return Error("stream closed", std::string(io_kind::kOther)); }

Result<void> require_op(const BackendCaps& caps, BackendOp op) {
  if (caps.offers(op)) return {};
  // A backend that sets no text of its own still gives the user a readable refusal.
  return fail(caps.lacking_text.empty() ? std::string("此位置不支援這項操作") : caps.lacking_text,
              std::string(io_kind::kUnsupported));
}

Result<json> OpContext::ask(std::string_view kind, const json& question) const {
  if (!asker) return fail(cancelled_error());
  return asker->ask(kind, question, cancel);
}

namespace {

// The last name of a backend path ('/'-separated); none for the root or an empty text.
std::optional<std::string_view> last_name_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/a/b/" yields "b" and "/" yields nothing. The result is
  // a view into the caller's text, which `rename_item` relies on to find where the name starts.
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

class CancellableIterator final : public DirIterator {
 public:
  CancellableIterator(DirIteratorPtr inner, CancelToken cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}

  std::optional<Result<DirItem>> next() override {
    if (done_) return std::nullopt;
    if (cancel_.cancelled()) {
      // Marking the end before answering makes the cancel error appear once; the next call returns
      // nothing. Dropping the inner iterator here frees what it holds without waiting for the
      // wrapper to be destroyed.
      done_ = true;
      inner_.reset();
      return Result<DirItem>(std::unexpected(cancelled_error()));
    }
    auto item = inner_->next();
    // Only the end closes the iterator. An error for one step is passed on, and the caller may ask
    // for the next item.
    if (!item) done_ = true;
    return item;
  }

 private:
  DirIteratorPtr inner_;
  CancelToken cancel_;
  bool done_ = false;
};

}  // namespace

DirIteratorPtr cancellable(DirIteratorPtr inner, CancelToken cancel) {
  return std::make_unique<CancellableIterator>(std::move(inner), std::move(cancel));
}

// Stops at the first part that fails; the parts before it have already been written.
Result<void> BackendWriter::write_vectored(std::span<const std::string_view> parts) {
  for (auto part : parts) TW_TRY(write(part));
  return {};
}

Result<std::string> FileBackend::canonicalize(std::string_view path, const CancelToken& cancel) {
  return rebuild_path_components(path);
}

Result<std::string> FileBackend::real_path(std::string_view path, bool, const CancelToken& cancel) {
  return std::string(path);
}

Result<std::string> FileBackend::make_dir(std::string_view path, const CancelToken& cancel) {
  // The name is checked before the backend is asked anything. A path without a last name, such as
  // "/", skips this check and goes on to the namesake test.
  if (auto name = last_name_of(path))
    if (auto refusal = vpath::check_file_name(*name))
      return fail(std::string(*refusal), std::string(kRefusedKind));
  TW_TRY(ensure_name_free(*this, path, cancel));
  TW_TRY(create_dir(path, cancel));
  return std::string(path);
}

Result<std::string> FileBackend::rename_item(std::string_view path, std::string_view new_name,
                                             const CancelToken& cancel) {
  auto name = last_name_of(path);
  if (!name) return fail(std::string(kNoParentText), std::string(kRefusedKind));
  // Keeps everything up to the old name, slash included: for "/a/b/" and the new name "c" the
  // offset is 3, the prefix is "/a/" and the target is "/a/c".
  std::string target(path.substr(0, name->data() - path.data()));
  target += new_name;
  TW_TRY(ensure_name_free(*this, target, cancel));
  // NoReplace covers an item that appears at the target after the check above.
  TW_TRY(rename(path, target, RenameMode::NoReplace, cancel));
  return target;
}

Result<void> ensure_name_free(FileBackend& backend, std::string_view path,
                              const CancelToken& cancel) {
  auto st = backend.stat(path, false, cancel);
  if (st) return fail(std::string(kExistsText), std::string(kRefusedKind));
  // Not found is the only answer that proves the name free. Every other failure, a cancelled
  // `stat` included, refuses, so that nothing is made on a guess.
  if (st.error().kind == io_kind::kNotFound) return {};
  return fail(std::string(kCannotConfirmText) + st.error().message);
}

Result<void> FileBackend::recycle_many(std::span<const RecycleItem> items,
                                       const CancelToken& cancel) {
  // An empty batch succeeds even without a recycle bin, as there is nothing to refuse.
  if (items.empty()) return {};
  return std::unexpected(no_recycle_bin_error());
}

// --- update sessions ---------------------------------------------------------------------

namespace {

Error session_closed_error() {
  return Error(std::string(kSessionClosedText), std::string(io_kind::kOther));
}

class PassThroughSession final : public UpdateSession {
 public:
  PassThroughSession(FileBackend& backend, CancelToken cancel)
      : backend_(backend), cancel_(std::move(cancel)) {}

  Result<BackendWriterPtr> create_write(std::string_view path) override {
    TW_TRY(open());
    return backend_.create_write(path, false, cancel_);
  }
  Result<void> create_dir(std::string_view path) override {
    TW_TRY(open());
    return backend_.create_dir(path, cancel_);
  }
  Result<void> remove(std::string_view path) override {
    TW_TRY(open());
    // Links are not followed, so a link to a folder is not a folder here and goes to
    // `remove_file`, which leaves its target alone.
    auto st = TW_TRY(backend_.stat(path, false, cancel_));
    return st.is_dir ? backend_.remove_tree(path, cancel_) : backend_.remove_file(path, cancel_);
  }
  // Everything landed as it was made: nothing is left to do, and nothing a late cancel could
  // stop, so the answer says what happened.
  Result<void> commit(const CancelToken&) override {
    TW_TRY(open());
    // Closing makes a second commit, or any later change, fail with the session closed error.
    closed_ = true;
    return {};
  }
  void abort() override { closed_ = true; }

 private:
  Result<void> open() const {
    if (closed_) return std::unexpected(session_closed_error());
    return {};
  }
  FileBackend& backend_;
  const CancelToken cancel_;
  bool closed_ = false;
};

}  // namespace

UpdateSessionPtr pass_through_session(FileBackend& backend, CancelToken cancel) {
  return std::make_unique<PassThroughSession>(backend, std::move(cancel));
}

Result<UpdateSessionPtr> FileBackend::begin_update(const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  return pass_through_session(*this, cancel);
}

// For example, "C:/a//b/./c/" becomes "C:\a\b\c", "./a/./b" becomes ".\a\b", and ".." stays as it
// is.
std::string rebuild_path_components(std::string_view path) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  std::string out;
  std::size_t i = 0;
  // A drive prefix ("C:") stays first, as a Windows path split keeps it.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    out.assign(path.substr(0, 2));
    i = 2;
  }
  bool rooted = i < path.size() && is_sep(path[i]);
  if (rooted) out += '\\';
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    // Only separators were left, so a trailing one adds nothing and "a/" gives "a".
    if (part.empty()) break;
    // "." survives only as the very first component of a relative path.
    bool keep = part != "." || (first && !rooted && out.empty());
    first = false;
    if (!keep) continue;
    // No separator goes in after a bare drive prefix: "C:a" is relative to the drive's current
    // folder, and "C:\a" would name another place.
    if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) out += '\\';
    out += part;
  }
  return out;
}

// --- registry ------------------------------------------------------------------------------

BackendRegistry::BackendRegistry() : BackendRegistry(make_local_backend()) {}

BackendRegistry::BackendRegistry(FileBackendPtr local)
    : local_(std::move(local)), connections_(std::make_shared<ConnectionPool>()) {}

void BackendRegistry::register_resolver(vpath::RemoteKind kind, BackendResolverPtr resolver) {
  BackendResolverPtr previous;
  {
    std::unique_lock lock(mutex_);
    previous = std::exchange(resolvers_[kind], std::move(resolver));
  }
  // `previous` is released here, outside the lock: its destructor may close connections.
}

BackendResolverPtr BackendRegistry::resolver(vpath::RemoteKind kind) const {
  std::shared_lock lock(mutex_);
  auto it = resolvers_.find(kind);
  // The caller gets its own reference, so a resolver replaced meanwhile lives on until that caller
  // lets go.
  return it == resolvers_.end() ? nullptr : it->second;
}

void BackendRegistry::register_archive_resolver(std::shared_ptr<ArchiveResolver> resolver) {
  // Declared outside the locked block so that the old resolver is destroyed only after the mutex
  // is released.
  std::shared_ptr<ArchiveResolver> previous;
  {
    std::unique_lock lock(mutex_);
    previous = std::exchange(archive_, std::move(resolver));
  }
}

std::shared_ptr<ArchiveResolver> BackendRegistry::archive_resolver() const {
  {
    std::shared_lock lock(mutex_);
    if (archive_) return archive_;
  }
  // Built on first need, once for the whole process, and shared by the registries that have no
  // archive resolver.
  static const ArchiveResolverPtr unbuilt = make_unbuilt_archive_resolver();
  return unbuilt;
}

namespace {
// Atomic because held folders are shared between threads, and the last holder may drop one on any
// of them. `HeldFolder` cannot be copied, so each increment has one matching decrement.
std::atomic<std::size_t> g_held_folders{0};
}  // namespace

HeldFolder::HeldFolder(OpenFolderRef folder, std::uint64_t dev, std::uint64_t ino, bool made_by_run)
    : folder_(std::move(folder)), dev_(dev), ino_(ino), made_by_run_(made_by_run) {
  g_held_folders += 1;
}

HeldFolder::~HeldFolder() { g_held_folders -= 1; }

// A momentary count: other threads may change it before the caller acts on it.
std::size_t HeldFolder::open_count() { return g_held_folders.load(); }

}  // namespace tw::fs
