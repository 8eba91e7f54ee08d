#include "core/search/search.h"

#include "core/search/backend_search.h"
#include "core/vpath/vpath.h"

namespace tw::search {

Result<SearchStats> search_place(const SearchQuery& query, const fs::Place& root, fs::OpContext& op,
                                 const HitSink& sink, fs::WorkerSlots* slots) {
  if (root.is_local()) return local_search(query, sink, op.cancel, 0, slots);
  if (query.respect_gitignore) return fail(std::string(kIgnoreFilesNotBuiltText));
  // A folder on an SFTP server is searched within the server's bounds; the inside of an archive
  // held there is read from the archive, not file by file from the server.
  const fs::Location& where = root.where;
  SearchBounds bounds;
  if (where.kind == fs::LocationKind::Remote && where.remote == vpath::RemoteKind::Sftp)
    bounds = sftp_search_bounds(*root.server());  // a remote place's address parsed
  // Any other place is walked through the backend the seam gives for it; a text that names no
  // place here gets the seam's own refusal.
  auto resolved = fs::resolve(root, op);
  if (!resolved && is_cancelled(resolved.error())) return SearchStats{};
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return backend_search(query, *resolved, op, sink, bounds);
}

}  // namespace tw::search
