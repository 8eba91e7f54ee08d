#pragma once
// Zip packages whose entries are named by other documents inside them (a container file, a
// manifest, relationships), often in another letter case than the archive stores: EPUB books and
// the zip-based office documents. The archive is read through a probe source (the gate's
// descriptor, a member of another archive, bytes in memory); nothing is written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/kinds/probe_source.h"

namespace tw::kinds {

// The most bytes one named entry read of a probe takes.
inline constexpr std::uint64_t kProbeEntryBytes = 4u << 20;
// The case-insensitive part lookup of the office packages: per part and in all.
inline constexpr std::uint64_t kPackagePartBytes = 1u << 20;
inline constexpr std::uint64_t kPackageBudgetBytes = 48u << 20;
inline constexpr std::size_t kPackageCaseWalk = 100000;

enum class EntryFailure : std::uint8_t { NoEntry, TooLarge, ReadFailure };

class CiZipArchive {
 public:
  // Opens the zip archive of `size` bytes that `source` reads (the source must outlive the
  // archive). With `lowercase_map` every entry's name (UTF-8, else code page 437) is lowered in
  // full Unicode and mapped to its stored name, the later of two equal ones winning.
  static std::optional<CiZipArchive> open(ProbeSource& source, std::uint64_t size,
                                          bool lowercase_map);
  // The same over a source the archive keeps (and closes with itself).
  static std::optional<CiZipArchive> open(std::unique_ptr<ProbeSource> source, std::uint64_t size,
                                          bool lowercase_map);
  ~CiZipArchive();
  CiZipArchive(CiZipArchive&&) noexcept;
  CiZipArchive& operator=(CiZipArchive&&) noexcept;

  // The stored name for `name`: the exact name, else its lower case through the map.
  std::optional<std::string> resolve_name(std::string_view name) const;
  // The entry's bytes, read whole when its recorded size is at most `limit`.
  std::expected<std::string, EntryFailure> read_named(std::string_view name,
                                                      std::uint64_t limit) const;
  // The first `max` decompressed bytes of the entry of exactly this name; none on a failure.
  std::optional<std::string> read_head(std::string_view name, std::size_t max) const;
  // Whether an entry has exactly this name.
  bool has_entry(std::string_view name) const;

  // The office packages' part read: the exact name, else the first of the first
  // kPackageCaseWalk entries equal to it with ASCII letters folded; a part above
  // kPackagePartBytes or above `budget` is TooLarge (budget kept), else the budget is lowered by
  // its size before it is read (a short or long read is NoEntry).
  std::expected<std::string, EntryFailure> find_ci(std::string_view name,
                                                   std::uint64_t& budget) const;

 private:
  struct Impl;
  explicit CiZipArchive(std::unique_ptr<Impl> impl);
  std::expected<std::string, EntryFailure> read_index(std::uint64_t index,
                                                      std::uint64_t limit) const;
  std::unique_ptr<Impl> impl_;
};

// One relationship of a package part: its target resolved to a part name (empty for an external
// one or a target that does not resolve), its kind (the type after its namespace).
struct PackageRelationship {
  std::string target;
  std::string kind;
  bool external = false;
};
using RelationshipMap = std::map<std::string, PackageRelationship>;  // by Id, the later winning

// The relationships part of `source_part` ("" for the package itself) read under the package
// rules; none when it is malformed or a relationship lacks its Id, Type or Target.
std::optional<RelationshipMap> read_relationships(std::string_view text,
                                                  std::string_view source_part);

// The internal targets of the relationships of one kind, sorted, at most 200.
std::vector<std::string_view> rel_targets_of_kind(const RelationshipMap& rels,
                                                  std::string_view kind);

// The office package check and the EPUB book check over an opened source.
bool office_package_check(ProbeSource& source, std::string_view head, std::uint64_t size,
                          std::string_view mime);
bool epub_book_check(ProbeSource& source, std::string_view head, std::uint64_t size);

}  // namespace tw::kinds
