#pragma once
// Setting and removing an open password, and making a file smaller without losing anything.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret_text.h"
#include "core/output/placement.h"
#include "core/pdf/document.h"
#include "core/pdf/write.h"

namespace tw::pdf {

inline constexpr std::string_view kPasswordNeededText = "請輸入密碼";
inline constexpr std::string_view kEncryptFailedPrefix = "無法加密:";
inline constexpr std::string_view kPasswordRefusedText = "無法加密:密碼含有不能使用的字元";
inline constexpr std::string_view kOptimizeNoGainText =
    "這個檔案沒有可以無損縮小的部分(省不到 1%),沒有另存新檔";
inline constexpr std::string_view kOptimizePicturesNoGainText =
    "重新壓縮圖片後仍省不到 1%,沒有另存新檔";

// A password as the AES-256 handler takes it: prepared by SASLprep (RFC 4013) and cut to its
// first 127 bytes; the SASLprep refusal as kEncryptFailedPrefix with its reason.
Result<SecretText> prepare_password(std::string_view password);

// The source encrypted with AES-256 (revision 6) under the open password (also the owner
// password when `owner` is none or empty), printing and copying allowed, changes withheld.
Result<Written> protect_pdf(const Source& source, const SecretText& user,
                            const std::optional<SecretText>& owner, std::string_view out,
                            const output::ReplaceArg& replace);

// The source opened with its password and written without encryption, whole: bookmarks,
// forms, attachments and page labels stay.
Result<Written> unlock_pdf(const Source& source, std::string_view out,
                           const output::ReplaceArg& replace);

// Picture modes of the optimiser: the longest side and the JPEG quality.
struct PictureMode {
  std::uint32_t longest_side = 2000;
  int quality = 75;
};

// Unreferenced objects dropped, streams compressed, object streams written; refused when that
// saves no more than a hundredth of the source.
Result<Written> optimize_pdf(const Source& source, std::string_view out,
                             const output::ReplaceArg& replace,
                             const std::optional<PictureMode>& pictures);

}  // namespace tw::pdf
