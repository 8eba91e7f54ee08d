#include "core/fs/location.h"

#include <fmt/format.h>

#include <functional>

#include "base/io_kind.h"
#include "base/threads.h"
#include "core/fs/local_backend.h"

namespace tw::fs {

namespace {

// The inner path of an archive-inner text: '\' read as '/', rooted, without a trailing '/'.
std::string archive_inner(std::string_view text) {
  std::string inner(text);
  for (char& c : inner)
    if (c == '\\') c = '/';
  const auto first = inner.find_first_not_of('/');
  if (first == std::string::npos) return "/";
  inner.erase(inner.find_last_not_of('/') + 1);
  return "/" + inner.substr(first);
}

// Everything inside one archive. The archive readers fill this in; until then it offers no
// operation, and every operation answers that archive contents are not available.
class ArchiveBackend final : public FileBackend {
 public:
  explicit ArchiveBackend(std::string_view archive)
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
  Result<ItemMeta> stat(std::string_view, bool) override { return lacking(); }
  Result<ItemStamp> version_stamp(std::string_view) override { return lacking(); }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t) override { return lacking(); }
  Result<BackendWriterPtr> create_write(std::string_view, bool) override { return lacking(); }
  Result<void> create_dir(std::string_view) override { return lacking(); }
  Result<void> remove_file(std::string_view) override { return lacking(); }
  Result<void> remove_tree(std::string_view) override { return lacking(); }
  Result<void> rename(std::string_view, std::string_view) override { return lacking(); }
  Result<void> set_modified(std::string_view, FileTime) override { return lacking(); }
  Result<std::string> canonicalize(std::string_view) override { return lacking(); }
  Result<void> recycle(std::string_view) override { return lacking(); }
  Result<void> recycle_many(std::span<const RecycleItem>) override { return lacking(); }
  Result<void> walk(std::string_view, const WalkVisitor&, const CancelToken&) override {
    return lacking();
  }
  Result<std::string> real_path(std::string_view, bool) override { return lacking(); }
  Result<std::string> make_dir(std::string_view) override { return lacking(); }
  Result<std::string> rename_item(std::string_view, std::string_view) override { return lacking(); }

 private:
  static std::unexpected<Error> lacking() {
    return fail(std::string(kArchiveNotBuiltText), std::string(io_kind::kUnsupported));
  }
  std::uint64_t id_;
};

}  // namespace

Location classify_path(std::string_view input) {
  // Surrounding white space is looked past only to tell what a text is; a local path keeps it.
  const std::string_view text = vpath::trim_spaces(input);
  Location out;
  out.text = std::string(text);
  // A search-results text names no location.
  if (text.empty() || text.starts_with("search:")) return out;
  if (vpath::split_remote_scheme(text)) {
    // Parsed as given: a text that carries a password is refused, not quietly cleaned.
    auto url = vpath::parse_remote_url(text);
    if (!url) return out;
    out.kind = LocationKind::Remote;
    out.remote = url->kind;
    out.text = vpath::remote_url_text(*url);
    return out;
  }
  // An unknown scheme ("http://", "smb://") is no path of ours, wherever it stands.
  if (text.find("://") != std::string_view::npos) return out;
  // Local and archive texts are taken exactly: on this system a name may begin or end in white
  // space, and a path the page took from a listing must reach that very item, never a sibling
  // whose name lacks the space. A typed text was trimmed where it was typed.
  std::string_view local = input;
  const auto gt = input.find('>');
  if (gt != std::string_view::npos) local = input.substr(0, gt);
  if (!vpath::is_posix_form(local)) {
    out.kind = LocationKind::Foreign;
    return out;
  }
  out.text = vpath::normalize_path_text(local);
  if (gt == std::string_view::npos) {
    out.kind = LocationKind::Local;
  } else {
    out.kind = LocationKind::Archive;
    out.inner = archive_inner(input.substr(gt + 1));
  }
  return out;
}

Result<ResolvedPath> resolve(const BackendRegistry& registry, std::string_view path,
                             OpContext& ctx) {
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  Location where = classify_path(path);
  switch (where.kind) {
    case LocationKind::Local:
      return ResolvedPath{registry.local(), std::move(where.text), LocationKind::Local};
    case LocationKind::Archive:
      return ResolvedPath{make_archive_backend(where.text), std::move(where.inner),
                          LocationKind::Archive};
    case LocationKind::Foreign:
      return std::unexpected(bad_local_path_error());
    case LocationKind::Invalid:
      // A known scheme that does not parse says why.
      if (vpath::split_remote_scheme(where.text)) {
        auto url = vpath::parse_remote_url(where.text);
        if (!url) return fail(url.error().message, std::string(io_kind::kInvalidInput));
      }
      return std::unexpected(bad_local_path_error());
    case LocationKind::Remote:
      break;
  }
  BackendResolverPtr resolver = registry.resolver(*where.remote);
  if (!resolver)
    return fail(fmt::format("尚未支援此通訊協定:{}", vpath::scheme_text(*where.remote)),
                std::string(io_kind::kUnsupported));
  const vpath::RemoteUrl url = TW_TRY(vpath::parse_remote_url(where.text));
  const vpath::RemoteKey key{url.user, url.host, url.port, url.kind};
  // Opening a remote backend connects, signs in and may ask the user: never on the main thread.
  assert_not_main_thread();
  FileBackendPtr backend = TW_TRY(resolver->open(key, ctx));
  // The token decides, whatever the resolver answered.
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  std::string inner;
  for (const auto& seg : url.segments) inner += "/" + seg;
  if (inner.empty()) inner = "/";
  return ResolvedPath{std::move(backend), std::move(inner), LocationKind::Remote};
}

Result<ResolvedPath> resolve(std::string_view path, OpContext& ctx) {
  if (ctx.registry) return resolve(*ctx.registry, path, ctx);
  // Work outside a program (a test, a tool) sees this machine's files and no server.
  return resolve(BackendRegistry(), path, ctx);
}

FileBackendPtr make_archive_backend(std::string_view archive) {
  return std::make_shared<ArchiveBackend>(archive);
}

}  // namespace tw::fs
