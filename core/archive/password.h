#pragma once
// Whether a password opens an archive, tried before it is remembered.

#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/reader.h"
#include "core/fs/archive.h"

namespace tw::archive {

// The largest member the check decodes whole.
inline constexpr std::uint64_t kPasswordCheckLimit = 8u << 20;

// Decodes the smallest encrypted member of a zip or 7z archive (up to kPasswordCheckLimit bytes)
// with `password`: a wrong one fails with "密碼錯誤:請重新輸入正確的密碼", any other fault with
// its reader's text (a 7z archive whose header is encrypted fails already at its listing). RAR
// archives are checked through the user's RAR tool (check_rar_password).
// Archives without encrypted members, and the tar family, take any password.
Result<void> check_archive_password(const fs::ArchiveSource& source, std::string_view password,
                                    const CancelToken& cancel);

// The same on an opened reader, with the password it was opened with.
Result<void> check_reader_password(ArchiveReader& reader, const CancelToken& cancel);

}  // namespace tw::archive
