#pragma once
// The folder listing of a panel: a local folder, a folder inside an archive or a folder on a
// remote server, answered as one sorted `ListResult`. A listing carries a cancel token that a
// newer listing of the same panel (or the page) raises; the listing gives up with
// `cancelled_error()` at its next check.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/listing/entry.h"
#include "core/vpath/sort.h"

namespace tw::listing {

// The start of the item error of a remote backend that skips a name Windows cannot use; such
// items become warnings instead of ending the listing.
inline constexpr std::string_view kUnsafeNameWarningPrefix =
    "略過伺服器上無法在 Windows 安全使用的名稱";

struct ListResult {
  std::string path;
  std::vector<Entry> entries;
  bool in_archive = false;
  std::vector<std::string> warnings;
};

// The keys the pages read, in order; `list_result_json` writes the same without building a
// document first.
inline auto record_fields(const ListResult*) {
  using L = ListResult;
  return record<L>("ListResult", field("path", &L::path), field("entries", &L::entries),
                   field("inArchive", &L::in_archive),
                   field("warnings", &L::warnings, Absent::omit_empty));
}

// {"path", "entries", "inArchive"} and "warnings" only when there is one.
void append_list_result_json(std::string& out, const ListResult& result);
std::string list_result_json(const ListResult& result);

// `folder` and `name` joined with '/' (none added when the folder already ends in a separator).
std::string join_name(std::string_view folder, std::string_view name);

// The entries of one folder read through `backend`, in the backend's order. Items that report
// an error are skipped; a link is described by its target when the target can be read. The read
// stops with `cancelled_error()` once `cancel` is raised.
Result<std::vector<Entry>> list_entries(fs::FileBackend& backend, std::string_view folder,
                                        const CancelToken& cancel = {});

// Lists one folder of a remote backend (`inner` in the backend's form, `display` the path text
// the errors name), stopping as soon as `cancel` is raised. Items whose names the backend
// refuses become warnings; any other item error ends the listing.
Result<ListResult> list_backend_dir(fs::FileBackend& backend, std::string_view inner,
                                    std::string_view display, vpath::SortKey sort, bool desc,
                                    const CancelToken& cancel);

// The text a listing shows for a folder it could not read: the path, ": " and the error's own
// text. Not for a missing path or one that is no folder, which have texts of their own.
std::string listing_error_text(std::string_view path, Error error);

// True once `cancel` is raised: what a listing checks between its steps (a newer listing of
// the same panel raises the flag of the older one).
bool listing_cancelled(const CancelToken& cancel);

// The text of the archive features while their readers are not part of this build.
using fs::kArchiveNotBuiltText;

// The whole listing of `path` (already normalised), resolved through the seam under `ctx` and
// sorted; it stops once `ctx.cancel` is raised. Errors are the texts the panel shows:
// "找不到路徑: {path}", "不是資料夾: {path}", "{path}: {reason}" for local folders, the
// resolver's or the archive backend's text, or `cancelled_error()`.
Result<ListResult> list_dir_body(const fs::Place& path, fs::OpContext& ctx, vpath::SortKey sort,
                                 bool desc);

}  // namespace tw::listing
