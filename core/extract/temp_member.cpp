/*
 * Hands out one archive member as a private local file. Both entry points first bring the path
 * into one form with member_text, which refuses paths outside an archive. member_to_temp then
 * leaves everything else to the copy service, while open_archive_member looks the member up first,
 * refuses folders, missing members and large files with their own texts, and asks for a read-only
 * copy under the same limit.
 */
#include "core/extract/temp_member.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "core/fs/location.h"
#include "core/vpath/vpath.h"

namespace tw::extract {

namespace {

// The member's path text, its inner path '/'-separated without outer slashes: the archive's
// text, '>', then that inner path.
struct MemberText {
  std::string text;
  std::string inner;
};

// For a.zip and the inner path docs\x.txt the text is "a.zip>/docs/x.txt" and inner is
// "docs/x.txt". The archive's root leaves inner empty.
Result<MemberText> member_text(const fs::Place& virtual_path) {
  const fs::Location& where = virtual_path.where;
  if (where.kind != fs::LocationKind::Archive) return fail(std::string(kNotArchivePathText));
  std::string inner = where.inner;
  for (auto& c : inner)
    if (c == '\\') c = '/';
  while (!inner.empty() && inner.front() == '/') inner.erase(inner.begin());
  while (!inner.empty() && inner.back() == '/') inner.pop_back();
  return MemberText{where.text + ">/" + inner, inner};
}

}  // namespace

std::string limit_text(std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MB", limit / kMiB);
  return fmt::format("{} 位元組", limit);
}

std::string too_large_text(std::string_view name, std::uint64_t size, std::uint64_t limit) {
  return fmt::format(fmt::runtime(kTooLargeToOpenText), name,
                     fmt::format("{:.1f}", static_cast<double>(size) / (1024.0 * 1024.0)),
                     limit_text(limit));
}

Result<fs::LocalCopyPtr> member_to_temp(const fs::Place& virtual_path, fs::OpContext& ctx,
                                        const fs::LocalCopyOptions& options) {
  const MemberText member = TW_TRY(member_text(virtual_path));
  return fs::make_local_copy(fs::Place::parse(member.text), ctx, options);
}

Result<fs::LocalCopyPtr> open_archive_member(const fs::Place& virtual_path, fs::OpContext& ctx,
                                             std::uint64_t limit,
                                             const fs::LocalCopyOptions& options) {
  const MemberText member = TW_TRY(member_text(virtual_path));
  // An empty inner path is the archive's root, a folder, so this needs no lookup.
  if (member.inner.empty()) return fail(std::string(kIsFolderText));
  const fs::Place named = fs::Place::parse(member.text);
  const fs::ResolvedPath where = TW_TRY(fs::resolve(named, ctx));
  auto meta = where.backend->stat(where.path, true, ctx.cancel);
  // A missing member gets its own text; other errors pass through as they came.
  if (!meta && meta.error().kind == io_kind::kNotFound) return fail(std::string(kNoSuchMemberText));
  if (!meta) return fail(std::move(meta.error()));
  if (meta->is_dir) return fail(std::string(kIsFolderText));
  // For a member at the top level rfind gives npos, and npos + 1 wraps to 0, so the whole inner
  // path is the name.
  const std::string name = member.inner.substr(member.inner.rfind('/') + 1);
  if (meta->size > limit) return fail(too_large_text(name, meta->size, limit));
  fs::LocalCopyOptions guarded = options;
  guarded.read_only = true;
  // The declared size passed; the copying itself stops at the limit too.
  guarded.max_bytes = limit;
  // When the copying hits the limit the true size is not known, so the text is made with the
  // smallest size that is too large.
  guarded.too_large_text = too_large_text(name, limit + 1, limit);
  return fs::make_local_copy(where, named, ctx, guarded);
}

}  // namespace tw::extract
