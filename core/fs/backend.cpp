#include "core/fs/backend.h"

#include <mutex>

#include "base/io_kind.h"
#include "core/fs/local_backend.h"

namespace tw::fs {

Error no_recycle_bin_error() { return Error("no recycle bin", std::string(io_kind::kUnsupported)); }

Error stream_closed_error() { return Error("stream closed", std::string(io_kind::kOther)); }

namespace {

class CancellableIterator final : public DirIterator {
 public:
  CancellableIterator(DirIteratorPtr inner, CancelToken cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}

  std::optional<Result<DirItem>> next() override {
    if (done_) return std::nullopt;
    if (cancel_.cancelled()) {
      done_ = true;
      inner_.reset();
      return Result<DirItem>(std::unexpected(cancelled_error()));
    }
    auto item = inner_->next();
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

Result<void> BackendWriter::write_vectored(std::span<const std::string_view> parts) {
  for (auto part : parts) TW_TRY(write(part));
  return {};
}

Result<std::string> FileBackend::canonicalize(std::string_view path) {
  return rebuild_path_components(path);
}

Result<void> FileBackend::recycle_many(std::span<const RecycleItem> items) {
  if (items.empty()) return {};
  return std::unexpected(no_recycle_bin_error());
}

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
    if (part.empty()) break;
    // "." survives only as the very first component of a relative path.
    bool keep = part != "." || (first && !rooted && out.empty());
    first = false;
    if (!keep) continue;
    if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) out += '\\';
    out += part;
  }
  return out;
}

// --- registry ------------------------------------------------------------------------------

BackendRegistry::BackendRegistry() : BackendRegistry(make_local_backend()) {}

BackendRegistry::BackendRegistry(FileBackendPtr local) : local_(std::move(local)) {}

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
  return it == resolvers_.end() ? nullptr : it->second;
}

BackendRegistry& BackendRegistry::process() {
  static BackendRegistry registry;
  return registry;
}

Result<ResolvedPath> vfs_resolve(const BackendRegistry& registry, std::string_view path) {
  switch (vpath::path_kind(path)) {
    case vpath::PathKind::Local:
    case vpath::PathKind::Unc:
      return ResolvedPath{registry.local(), vpath::normalize_path_text(path)};
    case vpath::PathKind::ArchiveInner:
      return fail("壓縮檔內的路徑尚未經由虛擬檔案系統解析", std::string(io_kind::kUnsupported));
    case vpath::PathKind::Remote:
      break;
  }
  std::string normalized = vpath::normalize_path_text(path);
  auto url = vpath::parse_remote_url(normalized);
  if (!url) return fail(url.error().message, std::string(io_kind::kInvalidInput));
  BackendResolverPtr resolver = registry.resolver(url->kind);
  if (!resolver)
    return fail(fmt::format("尚未支援此通訊協定:{}", vpath::scheme_text(url->kind)),
                std::string(io_kind::kUnsupported));
  vpath::RemoteKey key{url->user, url->host, url->port, url->kind};
  FileBackendPtr backend = TW_TRY(resolver->open(key));
  std::string inner;
  for (const auto& seg : url->segments) inner += "/" + seg;
  if (inner.empty()) inner = "/";
  return ResolvedPath{std::move(backend), std::move(inner)};
}

Result<ResolvedPath> resolve_vpath(std::string_view path) {
  return vfs_resolve(BackendRegistry::process(), path);
}

}  // namespace tw::fs
