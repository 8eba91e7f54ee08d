// The error of a replace whose outcome is unknown. A file of its own: the WebDAV upload words
// its uncertain commits the same way and links this text without the FTP transfer machinery.
#include <fmt/format.h>

#include "core/ftp/rename.h"
#include "core/ftp/transfer.h"

namespace tw::ftp {

Error uncertain_replace_error(const Error& cause, std::string_view temp_name) {
  return Error(
      fmt::format("{};無法確認是否已取代目的檔,新內容保留在暫存檔 {}", cause.message, temp_name),
      std::string(kUncertainCommitKind));
}

}  // namespace tw::ftp
