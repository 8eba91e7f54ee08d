#pragma once
// The duplicate finder: groups of local files with identical contents, confirmed byte by byte,
// so the user can delete the extra copies; and the re-check that runs just before such a delete
// and confirms once more that every file to go is still identical to a file of its group that
// stays. Neither deletes anything.
//
// Files are grouped by length first, so only files of equal length are read at all; the BLAKE3
// digest of the first 64 KiB splits most groups, then the digest of the whole file, and only
// files whose digests agree are compared byte by byte against one reference. Two files of one
// length, or of one first piece, go to that comparison at once (a digest would spare none);
// files of at most 64 KiB are grouped by their bytes themselves, which groups them exactly as
// their digests would, without computing one. Hard links to one
// file (same device and inode) and a file reached twice through overlapping roots count once.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "base/record.h"

namespace tw::dupes {

struct DupFile {
  std::string path;
  std::uint64_t size = 0;
  // Last-write time in whole milliseconds since 1970-01-01 UTC; none before 1970.
  std::optional<std::int64_t> modified;
};

struct DupGroup {
  std::uint64_t size = 0;
  // Two or more, ordered by their path lower-cased (full Unicode mapping), in byte order.
  std::vector<DupFile> files;
};

inline constexpr std::string_view kScanningPhase = "掃描檔案";
inline constexpr std::string_view kComparingPhase = "比對檔案內容";

// The groups under `roots`, the most wasted bytes ((files - 1) x size) first. Files shorter than
// `min_size` (at least 1: empty files never take part) and files that cannot be read are left
// out. Empty once `cancel` is raised.
std::vector<DupGroup> find_duplicates(const std::vector<std::string>& roots,
                                      std::uint64_t min_size, const CancelToken& cancel,
                                      const std::function<void(std::string_view)>& phase = {});

// The BLAKE3 digest of a regular file's first 65,536 bytes (`prefix_only`) or of all of it;
// none when it cannot be opened (a link is not followed) or read.
std::optional<std::array<std::uint8_t, 32>> hash_blake3_file(std::string_view path,
                                                             bool prefix_only);

inline auto record_fields(const DupFile*) {
  return record<DupFile>("DupFile", field("path", &DupFile::path), field("size", &DupFile::size),
                         field("modified", &DupFile::modified));
}
inline auto record_fields(const DupGroup*) {
  return record<DupGroup>("DupGroup", field("size", &DupGroup::size),
                          field("files", &DupGroup::files));
}

// The groups as the page reads them, with the bytes the extra copies take.
struct DuplicateList {
  std::vector<DupGroup> groups;
};
std::uint64_t wasted_bytes(const std::vector<DupGroup>& groups);
inline auto record_fields(const DuplicateList*) {
  return record<DuplicateList>("DuplicateList", field("groups", &DuplicateList::groups),
                               computed<DuplicateList>("wasted", [](const DuplicateList& d) {
                                 return wasted_bytes(d.groups);
                               }));
}

struct RecheckGroup {
  std::vector<std::string> keep;
  std::vector<std::string> remove;  // the paths to delete
};

inline auto record_fields(const RecheckGroup*) {
  return record<RecheckGroup>("RecheckGroup", field("keep", &RecheckGroup::keep),
                              field("delete", &RecheckGroup::remove));
}

// The refusals of the re-check; {} is the path as the request holds it.
inline constexpr std::string_view kRecheckCancelledText = "{}:已取消";
inline constexpr std::string_view kRecheckGoneText = "{}:已不存在";
inline constexpr std::string_view kRecheckNoKeeperText = "{}:同組保留的檔案已不存在";
inline constexpr std::string_view kRecheckChangedText = "{}:內容和保留的檔案不同了";

struct RecheckResult {
  std::vector<std::string> confirmed;
  std::vector<std::string> refused;  // "<path>:<reason>"
};

// Confirms each path to delete that is still a plain file byte for byte equal to a kept plain
// file of its group that is not the very same file (same device and inode: another name of it,
// whose deletion would lose the only copy). Refuses the rest with "{}:已取消", "{}:已不存在",
// "{}:同組保留的檔案已不存在" or "{}:內容和保留的檔案不同了".
RecheckResult dup_recheck_groups(const std::vector<RecheckGroup>& groups,
                                 const CancelToken& cancel);

}  // namespace tw::dupes
