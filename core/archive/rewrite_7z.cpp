#include "core/archive/rewrite_7z.h"

namespace tw::archive {

// Until the 7z writer is part of the build, a 7z archive is refused before anything is written.
Result<void> rewrite_7z(const RewriteInput&, WriteMeter&, WrittenNames&) {
  return fail(std::string(kSevenZipRewriteNotBuiltText));
}

}  // namespace tw::archive
