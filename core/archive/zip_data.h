#pragma once
// Zip member data through the zip library (decompression, ZipCrypto and WinZip AES decryption,
// CRC check), which reads the archive through our own source over the archive's backend, never
// by a local path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/streams.h"

namespace tw::archive {

inline constexpr std::string_view kNeedPasswordText = "需要密碼:這個壓縮檔有密碼保護";
inline constexpr std::string_view kWrongPasswordText = "密碼錯誤:請重新輸入正確的密碼";

// The user text of a zip library error code: the two password texts (which one for a missing
// password depends on whether one was given), else the library's own text.
std::string zip_error_text(int zip_error_code, bool password_given);

// One zip archive opened in the zip library. Used by one thread at a time.
class ZipArchive : public std::enable_shared_from_this<ZipArchive> {
 public:
  ~ZipArchive();
  static Result<std::shared_ptr<ZipArchive>> open(std::shared_ptr<SourceFile> file,
                                                  std::optional<std::string> password,
                                                  const CancelToken& cancel);
  // The data of member `index` (central-directory order). The reader keeps the archive open.
  Result<std::unique_ptr<fs::ByteReader>> open_member(std::uint64_t index,
                                                      const CancelToken& cancel);

  struct Impl;

 private:
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::archive
