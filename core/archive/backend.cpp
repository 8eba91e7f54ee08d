/*
 * Presents an archive as a read-only file system. The resolver takes the kind and the remembered
 * options from the source's text, reads the member list, drops names with a ".." segment and
 * builds a backend around the rest. Listing and stat both derive one folder level at a time from
 * the flat member names, so they agree on folders that no member states. Reading a file opens the
 * archive again and streams the member through a reader that skips to the wanted offset and holds
 * the archive open. The member list is shared and const, and calls that would change something
 * return one common error.
 */
#include "core/archive/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/io_kind.h"
#include "core/archive/options.h"
#include "core/archive/streams.h"
#include "core/archive/tar.h"
#include "core/vpath/unicase.h"

namespace tw::archive {

namespace {

// File times count steps of 100 ns from 1601; this is the count at the start of 1970.
constexpr fs::FileTime kUnixEpochAsFileTime = 116444736000000000LL;

// A millisecond is 10000 steps, so 1000 ms becomes 10000000 plus the epoch. The upper limit is
// found by dividing, before anything is multiplied, so a time too late to fit gives no time
// instead of overflowing.
std::optional<fs::FileTime> filetime_of_ms(std::optional<std::int64_t> ms) {
  if (!ms || *ms > (INT64_MAX - kUnixEpochAsFileTime) / 10000) return std::nullopt;
  return *ms * 10000 + kUnixEpochAsFileTime;
}

// The extension the panels show: the text after the last '.', lower-cased; empty without a '.',
// or when it is the first or the last character.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return vpath::unicode_lower(name.substr(dot + 1));
}

// "d/e" for "/d/e/", "" for the root.
std::string_view folder_of(std::string_view inner) {
  while (inner.starts_with('/')) inner.remove_prefix(1);
  while (inner.ends_with('/')) inner.remove_suffix(1);
  // The view points into the caller's text and must not outlive it. "/" and "//" come out empty,
  // just like "".
  return inner;
}

std::unexpected<Error> not_found(std::string_view inner) {
  return fail(fmt::format("壓縮檔內找不到這個項目:{}", folder_of(inner)),
              std::string(io_kind::kNotFound));
}

std::unexpected<Error> read_only() {
  return fail(std::string(kArchiveReadOnlyText), std::string(io_kind::kUnsupported));
}

fs::ItemMeta meta_of(const vpath::Entry& e) {
  fs::ItemMeta meta;
  meta.is_dir = e.is_dir;
  meta.size = e.size;
  meta.size_known = true;
  meta.encrypted = e.encrypted;
  if (e.modified) meta.modified = filetime_of_ms(e.modified);
  return meta;
}

// The items are complete before the first call, so next() never reports an error. Each one is
// moved out and can be handed over once.
class ListIterator final : public fs::DirIterator {
 public:
  explicit ListIterator(std::vector<fs::DirItem> items) : items_(std::move(items)) {}
  std::optional<Result<fs::DirItem>> next() override {
    if (at_ == items_.size()) return std::nullopt;
    return Result<fs::DirItem>(std::move(items_[at_++]));
  }

 private:
  std::vector<fs::DirItem> items_;
  std::size_t at_ = 0;
};

// Skips `offset` bytes of a member's data, then reads on.
class OffsetReader final : public fs::ByteReader {
 public:
  OffsetReader(std::unique_ptr<fs::ByteReader> inner, ArchiveReaderPtr archive,
               std::uint64_t offset)
      : inner_(std::move(inner)), archive_(std::move(archive)), offset_(offset) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    // Skipping waits for the first read, so opening at an offset costs nothing by itself. An
    // offset of 40000 is passed in pieces of 16384, 16384 and 7232 if the inner reader fills each
    // request; a shorter read just means more rounds, since only what came back is subtracted.
    // Later calls find 0 here and go straight on.
    while (offset_ > 0) {
      char skip[16384];
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(offset_, sizeof skip));
      const std::size_t n = TW_TRY(inner_->read({skip, want}, cancel));
      if (n == 0) return 0;  // an offset past the end reads nothing
      offset_ -= n;
    }
    return inner_->read(buf, cancel);
  }

 private:
  std::unique_ptr<fs::ByteReader> inner_;
  ArchiveReaderPtr archive_;  // what the member's reader reads through
  std::uint64_t offset_;
};

class ArchiveBackend final : public fs::FileBackend {
 public:
  ArchiveBackend(fs::ArchiveSource source, ArchiveKind kind, ArchiveOptions options,
                 std::shared_ptr<const std::vector<ArchiveEntry>> members)
      : source_(std::move(source)),
        kind_(kind),
        options_(std::move(options)),
        members_(std::move(members)) {}

  std::uint64_t location_id() const override {
    // The id depends on the text alone, so two backends opened for the same text in one run share
    // it.
    return std::hash<std::string>{}(source_.text) | 1;  // nonzero: 0 is the local file system
  }
  fs::BackendCaps capabilities() const override {
    fs::BackendCaps caps;
    // DOS times (zip) have two seconds; tar keeps whole seconds.
    caps.time_granularity = kind_ == ArchiveKind::Zip ? std::chrono::seconds(2)
                                                      : std::chrono::seconds(1);
    caps.can_rename = false;
    caps.ops = static_cast<std::uint16_t>(fs::BackendOp::List) |
               static_cast<std::uint16_t>(fs::BackendOp::Stat) |
               static_cast<std::uint16_t>(fs::BackendOp::Read) |
               static_cast<std::uint16_t>(fs::BackendOp::Walk);
    caps.lacking_text = std::string(kArchiveReadOnlyText);
    return caps;
  }

  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    // stat comes first to tell a missing path from a file: archive_dir_children would give an
    // empty list for a missing one. The root passes even in an empty archive.
    const fs::ItemMeta self = TW_TRY(stat(path, true, cancel));
    if (!self.is_dir)
      return fail("不是資料夾: " + std::string(folder_of(path)), std::string(io_kind::kInvalidInput));
    std::vector<fs::DirItem> items;
    for (auto& e : archive_dir_children(*members_, folder_of(path)))
      items.push_back(fs::DirItem{e.name, meta_of(e)});
    return fs::DirIteratorPtr(std::make_unique<ListIterator>(std::move(items)));
  }

  Result<fs::ItemMeta> stat(std::string_view path, bool, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    const std::string_view name = folder_of(path);
    fs::ItemMeta meta;
    meta.is_dir = true;
    meta.size_known = true;
    if (name.empty()) return meta;
    // The item is what the listing of its folder shows under its name.
    const auto cut = name.rfind('/');
    const std::string_view parent = cut == std::string_view::npos ? "" : name.substr(0, cut);
    const std::string_view own = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // For d/in.txt this lists d and looks for in.txt, comparing bytes, so letter case counts. A
    // missing parent has no children and ends in the same not-found error. Each call goes through
    // the whole member list.
    for (const auto& e : archive_dir_children(*members_, parent))
      if (e.name == own) return meta_of(e);
    return not_found(path);
  }

  Result<fs::ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    return fs::ItemStamp{TW_TRY(stat(path, true, cancel)), std::nullopt, std::nullopt};
  }

  Result<fs::OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                   const CancelToken& cancel) override {
    // A folder or a missing item is refused here, before the archive is opened again.
    const fs::ItemMeta meta = TW_TRY(stat(path, true, cancel));
    if (meta.is_dir) return fail("這是資料夾,不是檔案", std::string(io_kind::kInvalidInput));
    // Each open file gets a reader of its own, so two of them do not share a position. The options
    // are those from when this backend was made: a password remembered later counts only for
    // backends opened after that.
    auto reader = TW_TRY(open_archive(source_, kind_, options_, cancel));
    const auto index = find_member(*members_, folder_of(path));
    if (!index) return not_found(path);
    auto data = TW_TRY(reader->open_member(*index, cancel));
    return fs::OpenedFile{std::make_unique<OffsetReader>(std::move(data), std::move(reader), offset),
                          meta};
  }

  Result<fs::BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return read_only();
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return read_only(); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return read_only(); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return read_only(); }
  Result<void> rename(std::string_view, std::string_view, fs::RenameMode,
                      const CancelToken&) override {
    return read_only();
  }
  Result<void> set_modified(std::string_view, fs::FileTime, const CancelToken&) override {
    return read_only();
  }
  Result<std::string> real_path(std::string_view path, bool, const CancelToken&) override {
    return std::string(path);
  }
  Result<std::string> make_dir(std::string_view, const CancelToken&) override {
    return read_only();
  }
  Result<std::string> rename_item(std::string_view, std::string_view,
                                  const CancelToken&) override {
    return read_only();
  }
  Result<fs::UpdateSessionPtr> begin_update(const CancelToken&) override { return read_only(); }

 private:
  fs::ArchiveSource source_;
  ArchiveKind kind_;
  ArchiveOptions options_;
  std::shared_ptr<const std::vector<ArchiveEntry>> members_;
};

class Resolver final : public fs::ArchiveResolver {
 public:
  Result<fs::FileBackendPtr> open(const fs::ArchiveSource& source, fs::OpContext& ctx) override {
    const ArchiveKind kind = archive_kind_by_name(source.text);
    ArchiveOptions options = archive_session_options(source.text);
    auto reader = TW_TRY(open_archive(source, kind, options, ctx.cancel));
    std::vector<ArchiveEntry> entries = TW_TRY(reader->entries(ctx.cancel));
    // A ".." segment would show as a folder named like the way up that leads nowhere inside the
    // archive; extraction never writes such a member either (it counts it as skipped).
    std::erase_if(entries, [](const ArchiveEntry& e) {
      // Only a whole segment counts: a/../b goes, a..b stays.
      return std::ranges::any_of(name_segments(e.name, '/'),
                                 [](std::string_view seg) { return seg == ".."; });
    });
    auto members = std::make_shared<const std::vector<ArchiveEntry>>(std::move(entries));
    return make_archive_backend(source, kind, std::move(options), std::move(members));
  }
};

}  // namespace

std::vector<vpath::Entry> archive_dir_children(const std::vector<ArchiveEntry>& members,
                                               std::string_view folder) {
  // The closing slash keeps ab/x.txt out of the folder a. The folder must come without outer
  // slashes, as folder_of returns it; empty means the root.
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  std::map<std::string, vpath::Entry> children;  // byte order of the names
  for (const auto& m : members) {
    const std::string_view name = m.name;
    // A name equal to the prefix is the folder's own entry, such as e/ while e is listed.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::string_view rest = name.substr(prefix.size());
    bool is_dir = m.is_dir;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      if (slash == 0) continue;  // a doubled '/'
      rest = rest.substr(0, slash);
      is_dir = true;
    }
    auto it = children.find(std::string(rest));
    if (it != children.end()) {
      // The first member with a name wins, with one exception: a later folder turns a file into a
      // folder, never the reverse. Size, extension and the encrypted mark are reset as for a new
      // folder, while the time stays that of the first member.
      if (is_dir && !it->second.is_dir) {
        it->second.is_dir = true;
        it->second.size = 0;
        it->second.ext.clear();
        it->second.encrypted = false;
      }
      continue;
    }
    vpath::Entry e;
    e.name = std::string(rest);
    e.is_dir = is_dir;
    e.size = is_dir ? 0 : m.size;
    // A folder that is only implied takes the time of the first member found beneath it.
    e.modified = m.modified;
    e.encrypted = is_dir ? false : m.encrypted;
    if (!is_dir) e.ext = extension_of(e.name);
    // The key is copied from e.name before e is moved from, since a pair builds its first half
    // first.
    children.emplace(e.name, std::move(e));
  }
  std::vector<vpath::Entry> out;
  out.reserve(children.size());
  for (auto& [name, e] : children) out.push_back(std::move(e));
  return out;
}

fs::ArchiveResolverPtr make_archive_resolver() { return std::make_shared<Resolver>(); }

// The list is used as given, with no filtering of ".." names, and must not be null, because the
// backend reads through the pointer unchecked.
fs::FileBackendPtr make_archive_backend(fs::ArchiveSource source, ArchiveKind kind,
                                        ArchiveOptions options,
                                        std::shared_ptr<const std::vector<ArchiveEntry>> members) {
  return std::make_shared<ArchiveBackend>(std::move(source), kind, std::move(options),
                                          std::move(members));
}

}  // namespace tw::archive
