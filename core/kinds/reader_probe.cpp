/*
 * Checks a file's bytes against the kind its name claims, settling the name and the allowed list
 * first so that a refused file costs no read.
 */
#include "core/kinds/reader_probe.h"

#include <algorithm>
#include <string>

#include "core/kinds/probe.h"

namespace tw::kinds {

bool sniff_member_content(fs::RandomReader& source, const KindEntry& claimed,
                          const CancelToken& cancel) {
  std::string head;
  // The minimum is taken in 64 bits before the cast, so a large size is not truncated where size_t
  // is narrower.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kProbeHeadBytes));
  if (!read_exact_at(source, 0, n, head, cancel)) return false;
  return sniff_content(source, head, claimed, cancel);
}

std::optional<ContentKind> sniff_reader(fs::RandomReader& reader, std::string_view name,
                                        std::span<const ContentKind> allowed,
                                        const CancelToken& cancel) {
  const auto claimed = kind_by_extension(name);
  if (!claimed || std::find(allowed.begin(), allowed.end(), claimed->kind) == allowed.end())
    return std::nullopt;
  if (!sniff_member_content(reader, *claimed, cancel)) return std::nullopt;
  return claimed->kind;
}

}  // namespace tw::kinds
