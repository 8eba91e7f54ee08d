#include "core/kinds/reader_probe.h"

#include <algorithm>
#include <string>

#include "core/kinds/probe.h"

namespace tw::kinds {

bool sniff_member_content(ProbeSource& source, std::uint64_t size, const KindEntry& claimed) {
  std::string head;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kProbeHeadBytes));
  if (!read_exact_at(source, 0, n, head)) return false;
  return sniff_content(source, head, size, claimed);
}

std::optional<ContentKind> sniff_reader(fs::RandomReader& reader, std::string_view name,
                                        std::span<const ContentKind> allowed,
                                        const CancelToken& cancel) {
  const auto claimed = kind_by_extension(name);
  if (!claimed || std::find(allowed.begin(), allowed.end(), claimed->kind) == allowed.end())
    return std::nullopt;
  ReaderProbeSource source(reader, cancel);
  if (!sniff_member_content(source, reader.size(), *claimed)) return std::nullopt;
  return claimed->kind;
}

}  // namespace tw::kinds
