#pragma once
// The tar codec's writing side, and new tar, tar.gz and gz archives made from local items.
//
// Members are written in the GNU form: a name of 100 bytes or more is preceded by a
// "././@LongLink" record holding it whole (a long link target by its 'K' twin), and a size or
// time too large for its octal field is stored in the base-256 form. Modes are the items' own
// permission bits; links are stored as links.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/archive/sources.h"
#include "core/fs/backend.h"
#include "platform/buffered_writer.h"

namespace tw::archive {

// Where a writer's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
};

// A sink that writes through a buffer of `capacity` bytes to an open file; flush before closing.
class FileSink final : public ByteSink {
 public:
  FileSink(platform::File& file, std::size_t capacity) : out_(file, capacity) {}
  Result<void> write(std::string_view bytes) override { return out_.write(bytes); }
  Result<void> flush() { return out_.flush(); }

 private:
  platform::BufferedWriter out_;
};

// A member's header as the writer is given it.
struct TarMemberHeader {
  std::string name;  // '/'-separated, relative, no trailing '/'
  char type = '0';   // '0' file, '2' symbolic link, '5' folder; any type byte is written as given
  std::uint32_t mode = 0644;
  std::uint64_t size = 0;  // data bytes (0 for anything but a file)
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  std::string link;        // the target of a link
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
};

// The 512-byte header block of `h` under the name field `name_field` (at most 100 bytes) and the
// link field `link_field` (at most 100 bytes).
std::string tar_header_block(const TarMemberHeader& h, std::string_view name_field,
                             std::string_view link_field);

class TarWriter {
 public:
  explicit TarWriter(ByteSink& out) : out_(out) {}

  // Writes the header of a member, with its long-name and long-link records when needed. A name
  // that is empty or absolute fails with the tar error text.
  Result<void> write_header(const TarMemberHeader& h);
  // Copies the member's data from `data` through an 8 KiB buffer, at most `size` bytes, then the
  // padding to the next block; answers how many bytes were copied.
  Result<std::uint64_t> write_data(fs::ByteReader& data, std::uint64_t size,
                                   const CancelToken& cancel);
  // The two zero blocks that end the archive.
  Result<void> finish();

 private:
  ByteSink& out_;
};

// A gzip stream (RFC 1952) into `out`: a minimal header (no name, time 0, operating system
// unknown), deflate at level 6, and the CRC-32 and length trailer written by `finish`.
class GzipSink final : public ByteSink {
 public:
  explicit GzipSink(ByteSink& out);
  ~GzipSink() override;
  Result<void> write(std::string_view bytes) override;
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a new archive of the tar family is.
enum class TarKind : std::uint8_t { Tar, TarGz, Gz };

inline constexpr std::string_view kGzOneFileText = "GZ 只能壓縮一個普通檔案";

// Writes a new archive of `kind` at `dest` from the local `sources`: into a new temporary file
// beside it, which takes the destination's name at the end by a rename that never replaces a
// file (an existing destination fails with the system's text). Every failure removes the
// temporary file. The progress hook hears of every read and once more at the end.
Result<void> compress_tar_gz(std::span<const std::string> sources, std::string_view dest,
                             TarKind kind, const WriteHooks& hooks);

// The check of a new archive before its sources are deleted: the archive test
// (core/archive/archive_check.h, with the options remembered for the archive) must find no bad
// member and no early stop, and the archive must hold as many files as the sources do (folder
// contents included). Fails with "cancelled", with the text of a test that cannot start, or with
// "壓縮檔檢查失敗,原檔沒有刪除:" and the reason.
inline constexpr std::string_view kCheckFailedText = "壓縮檔檢查失敗,原檔沒有刪除:{}";
inline constexpr std::string_view kCheckBadMemberText = "壓縮檔檢查失敗,原檔沒有刪除:{}: {}";
inline constexpr std::string_view kCheckCountText =
    "壓縮檔檢查失敗,原檔沒有刪除:壓縮檔內有 {} 個檔案,應有 {} 個";
Result<void> zip_job_check(std::string_view archive, std::span<const std::string> sources,
                           const WriteHooks& hooks);

}  // namespace tw::archive
