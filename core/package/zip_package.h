#pragma once
// Zip packages whose entries are named by other documents inside them (a container file, a
// manifest, relationships), often in another letter case than the archive stores: EPUB books and
// the zip-based office documents. Every read is bounded: by a limit per entry that the caller
// names, checked against the size the archive declares before anything is allocated or
// decompressed, and where the caller carries one, by a budget for all reads together. Nothing is
// written.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/random_reader.h"
#include "core/package/zip_source.h"

namespace tw::package {

// The limits of an office package read: relationship and content-types parts, every other part,
// and everything one request reads.
inline constexpr std::uint64_t kRelsPartBytes = 1u << 20;
inline constexpr std::uint64_t kOfficePartBytes = 16u << 20;
inline constexpr std::uint64_t kPackageBudgetBytes = 48u << 20;
// The ASCII-folded lookup looks at the first this many entries.
inline constexpr std::size_t kFoldedEntries = 100000;

inline constexpr std::string_view kEntryOpenFailed = "entry-open";
inline constexpr std::string_view kEntryReadFailed = "entry-read";

enum class EntryFailure : std::uint8_t { NoEntry, TooLarge, ReadFailure };

class ZipPackage {
 public:
  // Opens the zip archive that `reader` reads (the reader must outlive the package); reads stop
  // once `cancel` is raised. With `lowercase_map` every entry's name (UTF-8, else code page 437)
  // is lowered in full Unicode and mapped to its stored name, the later of two equal ones
  // winning.
  static std::optional<ZipPackage> open(fs::RandomReader& reader, bool lowercase_map,
                                        CancelToken cancel = {});
  // The same over a reader the package keeps (and drops with itself).
  static std::optional<ZipPackage> open(std::shared_ptr<fs::RandomReader> reader,
                                        bool lowercase_map, CancelToken cancel = {});
  ~ZipPackage();
  ZipPackage(ZipPackage&&) noexcept;
  ZipPackage& operator=(ZipPackage&&) noexcept;

  std::uint64_t entry_count() const;
  // The entry's name as stored, read as UTF-8 (code page 437 when it is not UTF-8); none when the
  // archive has no such entry.
  std::optional<std::string> entry_name(std::uint64_t index) const;

  // The index of the entry of exactly this name: as the library decodes it, or its stored bytes
  // read as UTF-8 (code page 437 when they are not UTF-8).
  std::optional<std::uint64_t> find_exact(std::string_view name) const;
  // The exact entry, else the first of the first kFoldedEntries entries of the same length
  // equal to it with ASCII letters folded (every other byte identical). The folded names are
  // indexed once, on the first lookup that needs them.
  std::optional<std::uint64_t> find_folded(std::string_view name) const;
  // Whether an entry has exactly this name.
  bool has_entry(std::string_view name) const { return find_exact(name).has_value(); }

  // The stored name for `name`: the exact name, else its lower case through the map.
  std::optional<std::string> resolve_name(std::string_view name) const;

  // The entry's bytes, read whole when its declared size is at most `limit` (TooLarge else); a
  // read error, a CRC mismatch or a length other than the declared one is ReadFailure.
  std::expected<std::string, EntryFailure> read_index(std::uint64_t index,
                                                      std::uint64_t limit) const;
  // The same for the entry that `resolve_name` finds (NoEntry when none).
  std::expected<std::string, EntryFailure> read_named(std::string_view name,
                                                      std::uint64_t limit) const;
  // The first `max` decompressed bytes of the entry of exactly this name; none on a failure.
  std::optional<std::string> read_head(std::string_view name, std::size_t max) const;

  // The entry's declared (uncompressed) size; none when the archive does not record it.
  std::optional<std::uint64_t> declared_size(std::uint64_t index) const;
  // Hands the entry's decompressed bytes to `sink` piece by piece, never more than its declared
  // size and one byte (so a member longer than it says shows), and answers how many it handed
  // over. A read error, a CRC mismatch or a sink that answers false is ReadFailure.
  std::expected<std::uint64_t, EntryFailure> stream_index(
      std::uint64_t index, const std::function<bool(std::string_view)>& sink) const;

  // Nothing when the entry opens for reading (its header read, its method and encryption ones
  // the library takes); else the library's text, with the kind kEntryOpenFailed.
  Result<void> open_check(std::uint64_t index) const;
  // The entry's decompressed bytes handed to `sink` piece by piece, until the entry ends or the
  // sink answers false (a stop, not a failure); answers how many were handed over. An entry that
  // cannot be opened fails with the kind kEntryOpenFailed, a read that fails (a read error, a CRC
  // mismatch at the end) with kEntryReadFailed, each with the zip library's text.
  Result<std::uint64_t> read_entry(std::uint64_t index,
                                   const std::function<bool(std::string_view)>& sink) const;

  // The office packages' part read: the entry `find_folded` finds (NoEntry when none), opened
  // (ReadFailure when it cannot be); its declared size above `part_limit` or above `budget` is
  // TooLarge (the budget kept), else the budget is lowered by it before the read, and stays
  // lowered when the read then fails.
  std::expected<std::string, EntryFailure> read_budgeted(std::string_view name,
                                                         std::uint64_t part_limit,
                                                         std::uint64_t& budget) const;

 private:
  struct Impl;
  explicit ZipPackage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::package
