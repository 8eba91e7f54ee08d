// Fuzz target: any bytes loaded as an office package; every part that loads is looked up again
// and its relationships read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/package/relationships.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::edit;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reader = tw::fs::bytes_reader(bytes);
  ProblemList problems;
  auto package = load_package_parts(*reader, problems);
  // A refusal must come with a reason, so an empty problem list aborts here.
  if (!package) return problems.empty() ? (std::abort(), 0) : 0;
  // Parts are keyed by name, so a name listed twice would make the counts differ.
  if (package->names.size() != package->parts.size()) std::abort();
  std::uint64_t total = 0;
  for (const auto& name : package->names) {
    // A listed name that the lookup cannot find breaks the package's own invariant.
    if (!package_part(*package, name)) std::abort();
    total += package->parts.at(name).size();
    for (const auto& [id, rel] : part_relationships(*package, name))
      if (!rel.external && (rel.target.starts_with('/') || rel.target.ends_with('/'))) std::abort();
  }
  // Loaded parts have exactly their declared sizes, so the limit must hold for the real bytes too.
  if (total > kMaxPackageBytes) std::abort();
  (void)part_relationships(*package, "");
  return 0;
}
