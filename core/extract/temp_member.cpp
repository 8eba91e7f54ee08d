#include "core/extract/temp_member.h"

#include <fmt/format.h>

#include "core/extract/extract_members.h"
#include "core/extract/member_paths.h"
#include "core/fs/location.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::extract {

std::string limit_text(std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MB", limit / kMiB);
  return fmt::format("{} 位元組", limit);
}

Result<std::string> extract_member_to_temp(tmpdir::TempDirState& temp, const SourceOpener& open,
                                           std::string_view archive, std::string_view member,
                                           std::uint64_t max_bytes) {
  const std::string folder = TW_TRY(temp.next_path());
  auto source = TW_TRY(open(archive));
  const std::string selection[] = {std::string(member)};
  ExtractLimits limits;
  limits.max_bytes = max_bytes;
  auto report = TW_TRY(archive_extract_members(*source, selection, folder, {}, limits));
  if (report.produced.empty()) return fail(std::string(kExtractFailedText));
  return report.produced.front();
}

Result<std::string> open_archive_member(tmpdir::TempDirState& temp, const SourceOpener& open,
                                        const fs::Place& virtual_path, std::uint64_t limit) {
  const fs::Location& where = virtual_path.where;
  if (where.kind != fs::LocationKind::Archive) return fail(std::string(kNotArchivePathText));
  const std::string archive = where.text;
  std::string inner = where.inner;
  for (auto& c : inner)
    if (c == '\\') c = '/';
  while (!inner.empty() && inner.front() == '/') inner.erase(inner.begin());
  while (!inner.empty() && inner.back() == '/') inner.pop_back();
  if (inner.empty()) return fail(std::string(kIsFolderText));

  auto source = TW_TRY(open(archive));
  const auto members = TW_TRY(source->members({}));
  bool is_folder = false;
  for (const auto& m : members) {
    const std::string name = normalize_member_name(m.name);
    if (!m.is_dir && !m.is_special && name == inner) {
      if (m.size > limit) {
        const std::string last =
            inner.substr(inner.rfind('/') == std::string::npos ? 0 : inner.rfind('/') + 1);
        return fail(
            fmt::format(fmt::runtime(kTooLargeToOpenText), last,
                        fmt::format("{:.1f}", static_cast<double>(m.size) / (1024.0 * 1024.0)),
                        limit_text(limit)));
      }
      // The declared size passed; the writing itself stops at the limit too.
      const std::string path = TW_TRY(extract_member_to_temp(temp, open, archive, inner, limit));
      if (auto f = platform::File::open_read(path)) {
        if (auto st = f->stat()) (void)f->set_permissions(st->mode & 0555);
      }
      return path;
    }
    if (name == inner || name.starts_with(inner + "/")) is_folder = true;
  }
  return fail(std::string(is_folder ? kIsFolderText : kNoSuchMemberText));
}

}  // namespace tw::extract
