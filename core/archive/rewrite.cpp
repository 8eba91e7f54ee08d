#include "core/archive/rewrite.h"

namespace tw::archive {

Result<RewriteResult> archive_rewrite(const RewriteInput&, WriteMeter&) {
  return fail("not built");
}
Result<void> check_archive_unchanged(std::string_view, const journal::Version&) {
  return fail("not built");
}
Result<platform::File> create_rewrite_temp(const RewriteInput&) { return fail("not built"); }
Result<void> rewrite_zip(const RewriteInput&, WriteMeter&, WrittenNames&) {
  return fail("not built");
}
Result<void> rewrite_tar(const RewriteInput&, WriteMeter&, WrittenNames&) {
  return fail("not built");
}
Result<void> check_zip_additions(const RewriteInput&, const WrittenNames&, const CancelToken&) {
  return fail("not built");
}

}  // namespace tw::archive
