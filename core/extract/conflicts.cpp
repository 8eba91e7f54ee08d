/*
 * Maps each selected member to its output path and stats that path and its parent prefixes under
 * the destination, collecting what is in the way in a set that drops repeats and sorts. Members
 * are listed before the first of these stats, so a listing error ends the check. The overload
 * taking an opener only adds opening the archive and then hands over to the other.
 */
#include "core/extract/conflicts.h"

#include <set>

#include "base/io_kind.h"
#include "core/extract/member_paths.h"
#include "platform/fs.h"

namespace tw::extract {

namespace {

std::string join(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// Any other stat error on an output path fails the whole call, so an unreadable place isn't taken
// for a free one.
bool absent(const Error& e) {
  return e.is(io_kind::kNotFound) || e.os_code == platform::kErrPathNotFound;
}

// A link to a folder doesn't count, so it is reported instead of merged into.
bool real_dir(const platform::FileStat& st) { return st.is_dir() && !st.is_symlink(); }

}  // namespace

Result<std::vector<std::string>> archive_extract_conflicts(MemberSource& source,
                                                           std::span<const std::string> selection,
                                                           std::string_view dest,
                                                           const CancelToken& cancel) {
  if (!platform::stat_path(dest, true)) return std::vector<std::string>{};
  const auto sel = normalize_member_names(selection);
  const auto members = TW_TRY(source.members(cancel));
  std::set<std::string> found;
  for (const auto& m : members) {
    const auto out = member_output_path(sel, m.name);
    if (out.selected != Selected::Yes) continue;
    auto st = platform::stat_path(join(dest, out.path), false);
    if (st) {
      if (!(m.is_dir && real_dir(*st))) found.insert(out.path);
    } else if (!absent(st.error())) {
      return std::unexpected(st.error());
    }
    // Runs even when the output path is absent: with a file at "docs", "docs/2/3.txt" isn't found,
    // yet "docs" blocks it. Prefixes go from shortest to longest, "docs" before "docs/2", and the
    // first blocker ends the walk.
    for (auto slash = out.path.find('/'); slash != std::string::npos;
         slash = out.path.find('/', slash + 1)) {
      const std::string prefix = out.path.substr(0, slash);
      auto up = platform::stat_path(join(dest, prefix), false);
      if (up && !real_dir(*up)) {
        found.insert(prefix);
        break;
      }
    }
  }
  return std::vector<std::string>(found.begin(), found.end());
}

Result<std::vector<std::string>> archive_extract_conflicts(const SourceOpener& open,
                                                           std::string_view archive,
                                                           std::span<const std::string> selection,
                                                           std::string_view dest,
                                                           const CancelToken& cancel) {
  // The other overload tests this too, but by then the archive would already be open.
  if (!platform::stat_path(dest, true)) return std::vector<std::string>{};
  auto source = TW_TRY(open(archive));
  return archive_extract_conflicts(*source, selection, dest, cancel);
}

}  // namespace tw::extract
