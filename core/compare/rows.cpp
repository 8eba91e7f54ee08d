/*
 * Builds compare rows from up to two scan entries and answers small questions about paths and
 * files. The JSON of a row goes through the field list in the header, which calls back here for
 * the verdict and kind texts. The path routines compare bytes and cut only at a '/'; the file
 * routines rest on what stat reports.
 */
#include "core/compare/rows.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tw::compare {

std::string_view verdict_text(CompareVerdict verdict) {
  // Indexed by the enumerator's number, so the order must follow CompareVerdict; a verdict added
  // without a text here would read past the array.
  static constexpr std::string_view kTexts[] = {"same",     "different", "leftNewer", "rightNewer",
                                                "onlyLeft", "onlyRight", "incomplete"};
  return kTexts[static_cast<int>(verdict)];
}

std::string_view side_kind_text(SideKind kind) {
  static constexpr std::string_view kTexts[] = {"file", "dir", "link", "other"};
  return kTexts[static_cast<int>(kind)];
}

CompareRow compare_row_new(std::string rel, const ScanEntry* left, const ScanEntry* right,
                           CompareVerdict verdict, bool verified,
                           std::optional<std::string> reason) {
  // A null entry becomes an empty side, which the JSON shows as null.
  auto side = [](const ScanEntry* e) -> std::optional<CompareSide> {
    if (!e) return std::nullopt;
    return CompareSide{e->modified, e->size, e->kind};
  };
  return CompareRow{side(left), side(right), std::move(rel), std::move(reason), verified, verdict};
}

ojson compare_row_json(const CompareRow& row) { return record_json(row); }

std::optional<std::string> find_covering_dir(std::span<const std::string> dirs,
                                             std::string_view rel) {
  for (const auto& d : dirs) {
    if (rel == d) return d;
    // The length test comes first to keep the index in range; the '/' test stops "a/b" from
    // covering "a/bc".
    if (rel.size() > d.size() && rel.starts_with(d) && rel[d.size()] == '/') return d;
  }
  return std::nullopt;
}

std::string relative_text(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path == root) return {};
  // The test below would want a '/' at index 1, where "/etc/x" has its 'e'.
  if (root == "/" && path.starts_with('/')) return utf8_lossy(path.substr(1));
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
    return utf8_lossy(path.substr(root.size() + 1));
  return utf8_lossy(path);
}

std::optional<FileIdentity> file_identity(std::string_view path) {
  const auto st = platform::stat_path(path, true);
  if (!st) return std::nullopt;
  return FileIdentity{st->dev, 0, st->ino};
}

std::optional<std::string> file_version_key(const platform::File& file) {
  const auto st = file.stat();
  if (!st) return std::nullopt;
  auto nanos = [](const platform::Timestamp& t) {
    return static_cast<std::uint64_t>(t.sec) * 1'000'000'000u + t.nsec;
  };
  // A change time at or before 1970 is no time the file system keeps: no key.
  if (st->ctime.sec < 0 || (st->ctime.sec == 0 && st->ctime.nsec == 0)) return std::nullopt;
  // An inode of 0 cannot tell files apart, so it gives no key either.
  if (st->ino == 0) return std::nullopt;
  return fmt::format("{:x}:{:x}:{:x}:{:x}:{:x}", st->dev, st->ino, nanos(st->ctime),
                     nanos(st->mtime), st->size);
}

}  // namespace tw::compare
