#pragma once
// RAR archives (RAR 4 and RAR 5, single files and volume sets) read with libarchive, fed through
// the backend that holds the archive: the local disk, a server or an outer archive, the next
// volume of a set opened through the same backend.
//
// libarchive does not decrypt RAR. Members whose data is encrypted, and archives whose headers
// are encrypted, are read through the user's own RAR tool (core/archive/rar_tool.h), which needs
// the archive as a local file: such an archive on a server or inside another archive is refused
// with kRarLocalOnlyText.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/reader.h"
#include "core/fs/archive.h"

namespace tw::archive {

inline constexpr std::string_view kRarLocalOnlyText =
    "加密的 RAR 壓縮檔只能從本機磁碟開啟:請先把它複製到本機資料夾";

// The user text of a RAR reader error: the password texts for a missing or wrong password
// (chosen by whether one was given), else "RAR 錯誤:{}" with the reader's text.
std::string rar_error_text(std::string_view reader_text, bool password_given);

// What the first bytes of a RAR archive say of it.
struct RarSignature {
  bool rar = false;          // a RAR 4 or RAR 5 signature at the start
  bool rar5 = false;
  bool headers_encrypted = false;  // nothing but the encryption header can be read
};
RarSignature read_rar_signature(std::string_view head);

// What the file headers of one RAR volume say that libarchive does not pass on: whether a
// member's data is encrypted (RAR 5), and the CRC-32 of a whole file, which libarchive leaves
// unchecked for stored members. One record per file header, in order; a header that continues a
// file into the next volume carries no CRC. Reads headers only, jumping over the data, and stops
// quietly at the first damaged header (the reader then reports it).
struct RarFileFacts {
  std::string name;  // as stored, '\' turned into '/'
  bool encrypted = false;
  std::optional<std::uint32_t> crc;
  // The header continues a file from the volume before; empty `name`: not known here.
  bool continued = false;
};
using RarHeaderRead = std::function<Result<std::size_t>(std::uint64_t offset, std::span<char>)>;
Result<std::vector<RarFileFacts>> rar_file_facts(std::uint64_t size, bool rar5,
                                                  const RarHeaderRead& read);

// A reader whose archive only the user's RAR tool can extract (encrypted members or headers)
// extracts a selection into a folder through the tool; see extract_to_folder. Others answer none.
class ToolExtraction {
 public:
  virtual ~ToolExtraction() = default;
  using Select = std::function<std::optional<std::string>(std::string_view member)>;
  virtual std::optional<Result<std::vector<std::string>>> extract_with_tool(
      const std::vector<std::string>& selection, const Select& select, std::string_view dest,
      const CancelToken& cancel, const std::function<void(int percent)>& percent) = 0;
};

// The reader of a RAR archive (the first volume of a set may be any of its volumes).
Result<ArchiveReaderPtr> open_rar_archive(const fs::ArchiveSource& source, ArchiveOptions options,
                                          const CancelToken& cancel);

// Whether `password` opens the RAR archive: an archive with encrypted headers is listed with it,
// and the smallest encrypted member is tested with it, both through the user's RAR tool. An
// archive without encrypted members takes any password.
Result<void> check_rar_password(const fs::ArchiveSource& source, std::string_view password,
                                const CancelToken& cancel);

}  // namespace tw::archive
