/*
 * Reads one folder through a backend and answers it as sorted entries, or as the JSON text of that
 * answer. `list_dir_body` resolves the place and picks a route by its kind. Local and archive
 * folders go through `list_entries`, which drops items it cannot read; remote folders go through
 * `list_backend_dir`, which turns refused names into warnings and gives up on other item errors.
 * Both routes build entries with `entry_of_item` and check the cancel token before sorting.
 */
#include "core/listing/listing.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/vpath/vpath.h"

namespace tw::listing {

namespace {

constexpr std::size_t kInitialEntries = 256;

std::unexpected<Error> cancelled() { return fail(cancelled_error()); }

// One item of a listing as an entry: a link is described by its target when that can be read,
// else by itself.
Entry entry_of_item(fs::FileBackend& backend, std::string_view folder, fs::DirItem& item,
                    const CancelToken& cancel) {
  if (item.meta.is_symlink) {
    // `join_name` copies the name before either return moves it out, so `item.name` is spent
    // afterwards. A failed stat, even one stopped by a cancel, falls through to the link's own
    // description.
    if (auto target = backend.stat(join_name(folder, item.name), true, cancel))
      return entry_from_stat(std::move(item.name), item.meta, *target);
  }
  return entry_from_stat(std::move(item.name), item.meta, item.meta);
}

Result<ListResult> list_local(fs::FileBackend& local, std::string_view path,
                              const CancelToken& cancel, vpath::SortKey sort, bool desc) {
  if (listing_cancelled(cancel)) return cancelled();
  auto st = local.stat(path, true, cancel);
  if (!st) return fail(fmt::format("找不到路徑: {}", path));
  if (!st->is_dir) return fail(fmt::format("不是資料夾: {}", path));
  auto entries = list_entries(local, path, cancel);
  // Tested before the error below, so a read that a cancel broke off is not shown as a folder
  // failure.
  if (listing_cancelled(cancel)) return cancelled();
  if (!entries) return fail(listing_error_text(path, std::move(entries.error())));
  vpath::sort_entries(*entries, sort, desc);
  return ListResult{std::string(path), std::move(*entries), false, {}};
}

Result<ListResult> list_in_archive(fs::FileBackend& archive, std::string_view inner,
                                   const CancelToken& cancel, vpath::SortKey sort, bool desc,
                                   std::string_view path) {
  auto entries = list_entries(archive, inner, cancel);
  // The token decides, whatever the reader answered.
  if (listing_cancelled(cancel)) return cancelled();
  if (!entries) return fail(entries.error().message);
  vpath::sort_entries(*entries, sort, desc);
  return ListResult{std::string(path), std::move(*entries), true, {}};
}

}  // namespace

std::string listing_error_text(std::string_view path, Error error) {
  return fmt::format("{}: {}", path, std::move(error.message));
}

bool listing_cancelled(const CancelToken& cancel) { return cancel.cancelled(); }

void append_list_result_json(std::string& out, const ListResult& result) {
  out += "{\"path\":";
  append_json_string(out, result.path);
  out += ",\"entries\":";
  append_entries_json(out, result.entries);
  out += ",\"inArchive\":";
  out += result.in_archive ? "true" : "false";
  if (!result.warnings.empty()) {
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, result.warnings[i]);
    }
    out += ']';
  }
  out += '}';
}

std::string list_result_json(const ListResult& result) {
  std::string out;
  // Sized from the entries, so even a folder of long names is written into one block: a
  // regrown block would briefly hold the text twice, and keep half its room unused after.
  std::size_t size = 64 + result.path.size() * 2;
  // The 64 above covers the keys, brackets and quotes around the lists, 56 bytes at most. Each
  // entry adds one byte for its comma, each warning three for its quotes and comma. Heavy escaping
  // can exceed the sum, and then the string just grows.
  for (const auto& e : result.entries) size += entry_json_size(e) + 1;
  for (const auto& w : result.warnings) size += w.size() + 3;
  out.reserve(size);
  append_list_result_json(out, result);
  return out;
}

std::string join_name(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  // The empty test must come first, since `back()` needs a character. `/d` and `x` give `/d/x`,
  // `/d/` gives the same, and an empty folder gives `/x`.
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
  out += name;
  return out;
}

Result<std::vector<Entry>> list_entries(fs::FileBackend& backend, std::string_view folder,
                                        const CancelToken& cancel) {
  auto items = TW_TRY(backend.read_dir(folder, cancel));
  std::vector<Entry> entries;
  entries.reserve(kInitialEntries);
  // Two layers: an empty `step` is the end of the folder, while a `step` holding an error is one
  // failed item, after which reading goes on unless it is the cancel error.
  while (auto step = items->next()) {
    if (!*step) {
      if (is_cancelled(step->error())) return cancelled();
      continue;  // an item that cannot be read is left out
    }
    entries.push_back(entry_of_item(backend, folder, **step, cancel));
  }
  return entries;
}

Result<ListResult> list_backend_dir(fs::FileBackend& backend, std::string_view inner,
                                    std::string_view display, vpath::SortKey sort, bool desc,
                                    const CancelToken& cancel) {
  if (listing_cancelled(cancel)) return cancelled();
  auto st = backend.stat(inner, true, cancel);
  if (!st) return fail(listing_error_text(display, std::move(st.error())));
  if (!st->is_dir) return fail(fmt::format("不是資料夾: {}", display));
  auto items = backend.read_dir(inner, cancel);
  if (!items) {
    // The token is asked too, as a read broken off by a cancel may come back with some other
    // error.
    if (is_cancelled(items.error()) || listing_cancelled(cancel)) return cancelled();
    return fail(std::move(items.error()));
  }
  ListResult result{std::string(display), {}, false, {}};
  result.entries.reserve(kInitialEntries);
  while (auto step = (*items)->next()) {
    if (!*step) {
      Error& e = step->error();
      if (is_cancelled(e)) return cancelled();
      // The match is on the message text itself, so a backend that words this error differently
      // ends the listing.
      if (e.message.starts_with(kUnsafeNameWarningPrefix)) {
        result.warnings.push_back(std::move(e.message));
        continue;
      }
      // The entries read so far are dropped rather than shown as if they were the whole folder.
      // The error kind is kept for callers that tell errors apart by it.
      return fail(Error(fmt::format("{}:清單不完整,已停止({})", inner, e.message), e.kind));
    }
    result.entries.push_back(entry_of_item(backend, inner, **step, cancel));
  }
  if (listing_cancelled(cancel)) return cancelled();
  vpath::sort_entries(result.entries, sort, desc);
  return result;
}

Result<ListResult> list_dir_body(const fs::Place& place, fs::OpContext& ctx, vpath::SortKey sort,
                                 bool desc) {
  const std::string& path = place.normal;
  auto at = fs::resolve(place, ctx);
  // The token decides, whatever the resolver answered.
  if (listing_cancelled(ctx.cancel)) return cancelled();
  if (!at) return fail(std::move(at.error()));
  // One listing for every backend; only the texts the panel shows differ with the kind of
  // location.
  switch (at->kind) {
    case fs::LocationKind::Archive:
      // `at->path` is the path in the backend's own form, while `path` is the full text for
      // display. The listers borrow the backend, so `at` must live until they return.
      return list_in_archive(*at->backend, at->path, ctx.cancel, sort, desc, path);
    case fs::LocationKind::Remote:
      return list_backend_dir(*at->backend, at->path, path, sort, desc, ctx.cancel);
    default:
      return list_local(*at->backend, at->path, ctx.cancel, sort, desc);
  }
}

}  // namespace tw::listing
