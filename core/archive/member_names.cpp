#include "core/archive/member_names.h"

#include <algorithm>

#include "base/utf8.h"

namespace tw::archive {

// Names are taken as UTF-8 here until the legacy decoders join the build.
Result<void> check_name_encoding(std::string_view label) { return {}; }

Result<std::vector<std::string>> decode_directory_names(const ZipDirectory& dir,
                                                        const std::optional<std::string>& label) {
  std::vector<std::string> out;
  out.reserve(dir.members.size());
  for (const auto& m : dir.members) {
    std::string name = utf8_lossy(m.raw_name);
    std::replace(name.begin(), name.end(), '\\', '/');
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::int64_t> zip_member_time(const ZipMember&) { return std::nullopt; }

}  // namespace tw::archive
