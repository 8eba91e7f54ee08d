#include "core/archive/modify.h"

namespace tw::archive {

Result<WriteKind> check_archive_writable(std::string_view) { return fail("not built"); }
std::string temp_sibling_path(std::string_view path, std::string_view) { return std::string(path); }
void forget_archive_caches(std::string_view) {}
Result<std::vector<std::string>> archive_copy_conflicts(std::string_view,
                                                        std::span<const std::string>,
                                                        std::string_view, const CancelToken&) {
  return fail("not built");
}
Result<ArchiveEditReport> archive_modify(std::string_view, const ArchiveChangeRequest&,
                                         std::string_view, const WriteHooks&, AskDelegate*) {
  return fail("not built");
}

}  // namespace tw::archive
