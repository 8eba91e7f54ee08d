/*
 * Renames with RNFR then RNTO, and builds on that a replace for servers that refuse to rename onto
 * an existing file. The replace tries the plain rename first; only a refusal makes it stat the
 * target, rename it to a backup, rename the source again, and then delete the backup or rename it
 * back. Each rename answers on two levels: an error means no usable answer came, a held reply
 * means the server refused, and an empty optional means it is done.
 */
#include "core/ftp/rename.h"

#include <fmt/format.h>

#include <atomic>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "core/ftp/listing.h"
#include "platform/this_process.h"

namespace tw::ftp {
namespace {

// One counter for the whole process: with the process id it keeps two backups of one name apart.
std::atomic<std::uint64_t> backup_counter{0};

}  // namespace

FtpRenameResult ftp_rename(FtpConnection& c, std::string_view from, std::string_view to) {
  FtpReply rnfr = TW_TRY(ftp_command(c, "RNFR", from));
  if (rnfr.code != 350) return std::optional<FtpReply>(std::move(rnfr));
  FtpReply rnto = TW_TRY(ftp_command(c, "RNTO", to));
  if (rnto.code >= 200 && rnto.code <= 299) return std::optional<FtpReply>();
  return std::optional<FtpReply>(std::move(rnto));
}

std::string ftp_backup_name(std::string_view name) {
  std::string nonce = fmt::format("{}-{}", platform::process_id(), backup_counter++);
  // The name is measured in bytes; 180 still keeps it readable, 181 switches to the hash.
  if (name.size() > 180) return ".tw-" + blake3_hex(name).substr(0, 16) + ".twold" + nonce;
  return "." + std::string(name) + ".twold" + nonce;
}

Error ftp_root_replace_error() {
  return Error("不能取代根目錄", std::string(io_kind::kInvalidInput));
}

Result<void> ftp_replace_by_rename(FtpConnection& c, const std::vector<std::string>& from,
                                   const std::vector<std::string>& to) {
  std::string source = TW_TRY(ftp_path_bytes(c.name_encoding, from));
  std::string target = TW_TRY(ftp_path_bytes(c.name_encoding, to));
  auto first = TW_TRY(ftp_rename(c, source, target));
  if (!first) return {};
  // Refused: is there something in the way?
  auto status = ftp_stat(c, to, true);
  if (!status) {
    // Nothing is in the way, so the first refusal is the real reason.
    if (status.error().kind == io_kind::kNotFound) return fail(ftp_reply_error("RNTO", *first));
    return fail(status.error());
  }
  if (status->is_dir)
    return fail(Error("目的地已有同名資料夾", std::string(io_kind::kAlreadyExists)));
  // Must come before back(), which is undefined on an empty vector.
  if (to.empty()) return fail(ftp_root_replace_error());
  std::vector<std::string> backup_segments = to;
  backup_segments.back() = ftp_backup_name(to.back());
  std::string backup = TW_TRY(ftp_path_bytes(c.name_encoding, backup_segments));
  const std::string backup_text = ftp_path_text(backup_segments);
  const std::string target_text = ftp_path_text(to);
  auto aside = ftp_rename(c, target, backup);
  // The server may have renamed before the answer was lost, so the message names both places.
  if (!aside)
    return fail(
        Error(fmt::format("與 FTP 伺服器的連線中斷,無法確認;原檔可能已改名為 {}(或仍在 {})({})",
                          backup_text, target_text, aside.error().message),
              std::string(kUncertainCommitKind)));
  if (*aside) return fail(ftp_reply_error("RNTO", **aside));
  auto moved = ftp_rename(c, source, target);
  if (!moved)
    return fail(Error(fmt::format("與 FTP 伺服器的連線中斷,無法確認是否已取代;原檔可能在 {}({})",
                                  backup_text, moved.error().message),
                      std::string(kUncertainCommitKind)));
  if (!*moved) {
    // The backup's deletion may fail; a backup the server keeps stays beside the file.
    (void)ftp_command(c, "DELE", backup);
    return {};
  }
  const FtpReply& refused = **moved;
  // The target name is free since the move aside, so the backup can return to it.
  auto back = ftp_rename(c, backup, target);
  if (back && !*back)
    return fail(Error(fmt::format("無法取代目的檔(FTP 回應 {} {}),原檔已還原", refused.code,
                                  ftp_reply_text(refused)),
                      std::string(io_kind::kOther)));
  return fail(Error(fmt::format("無法確認能否還原目的檔，請檢查備份 {}", backup_text),
                    std::string(io_kind::kOther)));
}

}  // namespace tw::ftp
