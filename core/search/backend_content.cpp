#include "core/search/backend_content.h"

#include <algorithm>
#include <atomic>

#include "core/textlist/decode.h"

namespace tw::search {

namespace {

// The same file as first looked at: its size and modification time (both absent, or both present
// and equal), and its permission bits where both looks report them (a server that gives them in
// a listing may leave them out of what an open file tells).
bool same_file(const fs::ItemMeta& a, const fs::ItemMeta& b) {
  return a.is_dir == b.is_dir && a.is_symlink == b.is_symlink && a.size == b.size &&
         a.modified == b.modified && (!a.unix_mode || !b.unix_mode || a.unix_mode == b.unix_mode);
}

BackendContent failed(const Error& e) {
  return is_cancelled(e) ? BackendContent::Cancelled : BackendContent::Unreadable;
}

}  // namespace

BackendContent search_backend_file(fs::FileBackend& backend, std::string_view path,
                                   const fs::ItemMeta& listed, const ContentMatcher& matcher,
                                   bool skip_binary, BackendReadBudget& budget,
                                   const CancelToken& cancel, std::vector<LineMatch>& pending) {
  pending.clear();
  if (listed.is_symlink) return BackendContent::NotSearched;
  if (budget.files_read >= kBackendFiles || budget.bytes_left == 0)
    return BackendContent::Exhausted;
  ++budget.files_read;
  if (cancel.cancelled()) return BackendContent::Cancelled;

  auto before = backend.stat(path, false, cancel);
  if (!before) return failed(before.error());
  if (before->is_dir || before->is_symlink || !before->size_known ||
      before->size > kBackendFileBytes || before->size > budget.bytes_left)
    return BackendContent::NotSearched;
  // The budget pays for the file now, whether or not its read succeeds.
  budget.bytes_left -= before->size;
  if (before->size == 0) return BackendContent::Searched;

  auto opened = backend.open_read(path, 0, cancel);
  if (!opened) return failed(opened.error());
  if (opened->meta.size_known && !same_file(*before, opened->meta))
    return BackendContent::NotSearched;
  std::string data(static_cast<std::size_t>(before->size), '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    auto got = opened->reader->read(std::span(data).subspan(have), cancel);
    if (!got) return failed(got.error());
    if (*got == 0) return BackendContent::NotSearched;  // it ended early: it changed
    have += *got;
  }
  opened->reader.reset();
  auto after = backend.stat(path, false, cancel);
  if (!after) return failed(after.error());
  if (!same_file(*before, *after)) return BackendContent::NotSearched;

  const std::atomic<bool> never{false};
  switch (classify_text_bytes(std::string_view(data).substr(0, kClassifyWindow), skip_binary)) {
    case TextClass::Binary:
      return BackendContent::SkippedBinary;
    case TextClass::NeedsDecoding:
      search_text(matcher, textlist::decode_text_auto(data).text, 0, pending, never);
      break;
    case TextClass::Utf8: {
      std::string_view text(data);
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      search_text(matcher, text, 0, pending, never);
      break;
    }
  }
  return cancel.cancelled() ? BackendContent::Cancelled : BackendContent::Searched;
}

}  // namespace tw::search
