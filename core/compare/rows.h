#pragma once
// The rows of the folder compare and the small routines that the compare, duplicate and
// verdict-cache code share: the relative path text of an item under a root, the unreadable
// folder that covers a path, a file's physical identity and the version key of an open file.
//
// Relative paths are '/'-separated, as local paths are on this system.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"
#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::compare {

enum class SideKind : std::uint8_t { File = 0, Dir = 1, Link = 2, Other = 3 };

struct CompareSide {
  std::optional<std::int64_t> modified;  // ms since 1970, negative before
  std::uint64_t size = 0;                // 0 for folders and links
  SideKind kind = SideKind::File;
  bool operator==(const CompareSide&) const = default;
};

enum class CompareVerdict : std::uint8_t {
  Same = 0,
  Different = 1,
  LeftNewer = 2,
  RightNewer = 3,
  OnlyLeft = 4,
  OnlyRight = 5,
  Incomplete = 6,
};
std::string_view verdict_text(CompareVerdict verdict);
std::string_view side_kind_text(SideKind kind);

inline auto record_fields(const CompareSide*) {
  using S = CompareSide;
  return record<S>("CompareSide",
                   computed<S>("kind", [](const S& s) { return side_kind_text(s.kind); }),
                   field("size", &S::size), field("modified", &S::modified));
}

// One recorded item of a side.
struct ScanEntry {
  std::string rel;  // as spelled on disk
  std::optional<std::int64_t> modified;
  std::uint64_t size = 0;
  SideKind kind = SideKind::File;
};

struct CompareRow {
  std::optional<CompareSide> left, right;
  std::string rel;
  std::optional<std::string> reason;
  bool verified = false;
  CompareVerdict verdict = CompareVerdict::Same;
};

// {rel, verdict, verified, left, right, reason}; a side is null or {kind, size, modified}.
inline auto record_fields(const CompareRow*) {
  using R = CompareRow;
  return record<R>("CompareRow", computed<R>("rel", [](const R& r) { return utf8_lossy(r.rel); }),
                   computed<R>("verdict", [](const R& r) { return verdict_text(r.verdict); }),
                   field("verified", &R::verified), field("left", &R::left),
                   field("right", &R::right), field("reason", &R::reason));
}

CompareRow compare_row_new(std::string rel, const ScanEntry* left, const ScanEntry* right,
                           CompareVerdict verdict, bool verified,
                           std::optional<std::string> reason);

ojson compare_row_json(const CompareRow& row);

// The first element d of `dirs` that `rel` equals or lies under (d followed by '/'), byte for
// byte.
std::optional<std::string> find_covering_dir(std::span<const std::string> dirs,
                                             std::string_view rel);

// `path` below `root` (whole components), or the whole `path` when it is not under it; "" for
// the root itself. Invalid UTF-8 becomes U+FFFD.
std::string relative_text(std::string_view root, std::string_view path);

// Which file on which device: hard links to one file have one identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t id_high = 0, id_low = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(std::string_view path);

// A text that changes whenever the open file's content or identity can have changed: device,
// inode, change time and last-write time (nanoseconds) and size, in lower-case hex joined by
// ':'. None when the file cannot be examined or has no change time.
std::optional<std::string> file_version_key(const platform::File& file);

}  // namespace tw::compare
