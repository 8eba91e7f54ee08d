#include "core/remote_common/commit_error.h"

#include <fmt/format.h>

namespace tw::remote {

Error uncertain_replace_error(const Error& cause, std::string_view temp_name) {
  return Error(
      fmt::format("{};無法確認是否已取代目的檔,新內容保留在暫存檔 {}", cause.message, temp_name),
      std::string(kUncertainCommitKind));
}

}  // namespace tw::remote
