#pragma once
// The pieces every writer of a new zip beside an old one shares: members that stay are copied in
// their stored form, byte for byte (local header, extra fields, compressed data, descriptor),
// new members are written around data made here, and the central directory and its end records
// (Zip64 where a count, size or offset needs it) close the file. The old archive is only read.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/archive/zip_dir.h"
#include "core/archive/zip_write.h"
#include "platform/fs.h"

namespace tw::archive::zipbytes {

inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kFull32 = 0xffffffffu;
inline constexpr std::uint16_t kZip64Id = 0x0001;
inline constexpr std::uint16_t kUnicodePathId = 0x7075;
inline constexpr std::uint16_t kUtf8Flag = 0x0800;
inline constexpr std::uint16_t kDescriptorFlag = 0x0008;
// Made by a Unix system, to version 6.3 of the format.
inline constexpr std::uint16_t kMadeByUnix = (3u << 8) | 63u;
inline constexpr std::size_t kOutBuffer = 256 * 1024;
inline constexpr std::size_t kCopyBuffer = 256 * 1024;

std::uint16_t get16(std::string_view b, std::size_t at);
std::uint32_t get32(std::string_view b, std::size_t at);
void put16(std::string& b, std::uint16_t v);
void put32(std::string& b, std::uint32_t v);
void put64(std::string& b, std::uint64_t v);
void set16(std::string& b, std::size_t at, std::uint16_t v);
void set32(std::string& b, std::size_t at, std::uint32_t v);
std::uint32_t clamp32(std::uint64_t v);
// The extra fields without those of the ids `drop`, cut fields included as they stand.
std::string without_fields(std::string_view extra, std::initializer_list<std::uint16_t> drop);
bool has_field(std::string_view extra, std::uint16_t want);
bool is_ascii(std::string_view s);

// The new file, written through a buffer; what is written is counted, so each local header's
// offset is known, and a header written earlier can be filled in once its member's sizes are.
class ZipOut {
 public:
  explicit ZipOut(platform::File& file) : file_(file) { buf_.reserve(kOutBuffer); }
  std::uint64_t at() const { return at_; }
  Result<void> write(std::string_view bytes);
  Result<void> flush();
  // Overwrites bytes written before at `offset`.
  Result<void> patch(std::uint64_t offset, std::string_view bytes);

 private:
  platform::File& file_;
  std::string buf_;
  std::uint64_t at_ = 0;
};

// One record of the new central directory.
struct CentralRecord {
  std::uint16_t made_by = kMadeByUnix;
  std::uint16_t needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint16_t internal_attrs = 0;
  std::uint32_t external_attrs = 0;
  std::uint64_t offset = 0;
  std::string name;   // raw bytes
  std::string extra;  // without a Zip64 field (made here when a value needs one)
  std::string comment;

  // The record; fails when the extra fields no longer fit their 16-bit length (a Zip64 field
  // added to fields that already filled it), rather than cut one.
  Result<std::string> bytes() const;
};

// A local header (sizes and CRC filled in later for added files).
std::string local_header(std::uint16_t needed, std::uint16_t flags, std::uint16_t method,
                         DosTime time, std::string_view name, std::string_view extra);

std::unexpected<Error> inconsistent();

// Reads exactly `buf.size()` bytes of the old archive at `offset`.
Result<void> read_old(platform::File& file, std::uint64_t offset, std::span<char> buf);

// The local header of a member of the old archive as it is stored, and where its data begins.
struct StoredHeader {
  std::string head;  // the fixed 30 bytes
  std::string rest;  // the name and the extra fields
  std::size_t name_len = 0;
  std::uint64_t data_at = 0;
  std::string_view local_extra() const { return std::string_view(rest).substr(name_len); }
};
Result<StoredHeader> read_stored_header(platform::File& old, const ZipDirectory& dir,
                                        const ZipMember& m);
// The member's central record as the old directory has it, placed at `offset` of the new file.
CentralRecord stored_record(const ZipMember& m, std::uint64_t offset);
// The data descriptor that follows the member's data when its flags announce one (empty else),
// in the width its local header announces.
std::string stored_descriptor(const ZipMember& m, std::string_view local_extra);

// Copies `len` stored bytes of the old archive from `from`; a member is copied to its end once
// begun. `buf` is the copy buffer, sized on first use.
Result<void> copy_stored_data(platform::File& old, ZipOut& out, std::uint64_t from,
                              std::uint64_t len, std::vector<char>& buf);

// Copies member `m` unchanged, under its stored name, and adds its central record to `central`.
Result<void> copy_stored_member(platform::File& old, const ZipDirectory& dir, const ZipMember& m,
                                ZipOut& out, std::vector<std::string>& central,
                                std::vector<char>& buf);

// A new member made from bytes in memory, compressed with Deflate level 6, under `raw_name`
// with `flags` (only the UTF-8 name bit is meaningful) and the time given; its central record
// goes to `central`. Data of 4 GiB and more is refused.
struct NewMember {
  std::string raw_name;
  std::uint16_t flags = 0;
  DosTime time;
  std::uint16_t made_by = kMadeByUnix;
  std::uint32_t external_attrs = 0100644u << 16;
  std::uint16_t internal_attrs = 0;
  std::string comment;
};
Result<void> add_deflated_member(ZipOut& out, std::vector<std::string>& central,
                                 const NewMember& member, std::string_view data);

// The central directory and its end records after the members; then the buffer is flushed.
Result<void> zip_finish(ZipOut& out, std::span<const std::string> central,
                        std::string_view comment);

}  // namespace tw::archive::zipbytes
