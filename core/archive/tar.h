#pragma once
// The tar codec's reading side: POSIX ustar with the GNU long-name and long-link records and pax
// extended headers, folded into the member that follows them as a standard reader does. Names
// stay raw bytes and type bytes exact; what becomes a listed member is decided on top of this
// (`tar_entry_record`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/reader.h"
#include "core/fs/backend.h"

namespace tw::archive {

// One member as the tar stream holds it, extension records applied.
struct TarHeader {
  char type = '0';  // the exact type byte ('\0' kept as is)
  std::string path;  // raw bytes: pax "path", else GNU long name, else ustar prefix/name
  std::string link;  // raw bytes: pax "linkpath", else GNU long link, else linkname
  std::uint64_t size = 0;  // data bytes that follow (pax "size" applied)
  std::optional<std::int64_t> mtime;  // seconds; none when the field is no valid number
  // None when the field is no valid number (pax "uid" and "gid" applied).
  std::optional<std::uint32_t> mode;
  std::optional<std::uint64_t> uid;
  std::optional<std::uint64_t> gid;
  // The pax records of the member (its own 'x' header over the global 'g' ones).
  std::map<std::string, std::string> pax;
};

// Reads members one after another from a tar stream.
class TarReader {
 public:
  explicit TarReader(fs::ByteReader& in) : in_(in) {}
  // The next member, or none at the end of the archive (two zero blocks, or the stream's end
  // at a block boundary). The data of the member before it, when not read, is skipped.
  Result<std::optional<TarHeader>> next(const CancelToken& cancel);
  // A reader of the current member's data: exactly its size, then the end; a stream that ends
  // before fails with "unexpected end of file".
  fs::ByteReader& data() { return data_; }

 private:
  class DataReader final : public fs::ByteReader {
   public:
    explicit DataReader(TarReader& owner) : owner_(owner) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override;

   private:
    TarReader& owner_;
  };
  Result<void> finish_member(const CancelToken& cancel);
  Result<bool> read_block(char* block, const CancelToken& cancel);
  Result<std::string> read_payload(std::uint64_t size, const CancelToken& cancel);

  fs::ByteReader& in_;
  DataReader data_{*this};
  std::uint64_t left_ = 0;     // data bytes of the current member not read yet
  std::uint64_t padding_ = 0;  // zero bytes after them up to the block boundary
  std::map<std::string, std::string> global_pax_;
  bool ended_ = false;
};

// Type classes of the type byte.
bool tar_is_regular(char type);  // NUL, '0', '7'
bool tar_is_dir(char type);      // '5'

// The segments of `text` between `sep`, leaving out empty ones and ones that are exactly ".".
std::vector<std::string_view> name_segments(std::string_view text, char sep);

// What a tar member becomes in a listing: a record, or none when it is skipped (anything but a
// regular file or folder, a sparse member, an absolute name, a name with "..", ':' or nothing
// left). The name is the path as text (bad UTF-8 becomes U+FFFD), '\' read as '/', its segments
// joined with '/'.
std::optional<ArchiveEntry> tar_entry_record(const TarHeader& header);

// How a member that `tar_entry_record` skips is reported as left out: its path as text (bad
// UTF-8 becomes U+FFFD, '\' read as '/'), or none when the name holds nothing but separators
// and "." (the archive's own top folder, "./", which is no member anyone misses).
std::optional<std::string> tar_left_out_name(const TarHeader& header);

// The name of the only member of a gz file: the file's last path component without its last 3
// bytes (".gz"), or "data" when that leaves nothing or cuts a character.
std::string gz_member_name(std::string_view archive_path);

// The plain size of a gz file as its last trailer states it (ISIZE, the size modulo 2^32), raised
// by whole 2^32 steps to at least the least that `file_size` bytes of gzip can hold; 0 (unknown)
// when the file is too short to hold a gzip stream or the size is more than deflate can make of
// `file_size` bytes. A file of several gzip members states only its last member's size here.
std::uint64_t gz_trailer_size(std::uint64_t file_size, std::uint32_t isize);

// "tar 錯誤:{}".
std::string tar_error_text(std::string_view reason);

}  // namespace tw::archive
