#pragma once
// The zip central-directory scanner: the member list of a zip with raw name bytes, DOS date and
// time words, flags and Zip64 sizes, read without opening the archive in the zip library, and
// the process-wide cache of the directories read last.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/streams.h"
#include "core/fs/archive.h"

namespace tw::archive {

struct ZipMember {
  std::string raw_name;  // exactly as stored
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t flags = 0;  // general-purpose bits (0: encrypted, 11: UTF-8 name)
  std::uint16_t method = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t compressed_size = 0;
  std::uint64_t local_offset = 0;
  bool is_dir = false;     // the raw name ends in '/' or '\'
  bool encrypted = false;  // flag bit 0
  // The rest of the record, for copying a member as it is stored.
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t internal_attrs = 0;
  std::uint32_t external_attrs = 0;
  std::string extra;    // the central record's extra fields, raw
  std::string comment;  // raw
};

struct ZipDirectory {
  std::vector<ZipMember> members;  // in central-directory order
  // Bytes in front of the archive (a self-extracting stub): every local header lies this much
  // further into the file than its offset says.
  std::uint64_t shift = 0;
  std::string comment;  // the archive comment, raw
};
using ZipDirectoryPtr = std::shared_ptr<const ZipDirectory>;

// Reads `len` bytes at an offset of an archive of `size` bytes (fewer only at its end).
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<char> buf)>;

// The central directory of a zip of `size` bytes. A file that is no zip fails with "Not a zip
// archive", a damaged directory with "Zip archive inconsistent" (the zip library's own texts).
// The directory is read in pieces of 128 KiB.
Result<ZipDirectory> scan_zip_directory(std::uint64_t size, const ReadAt& read_at);
Result<ZipDirectory> scan_zip_directory(SourceFile& file, const CancelToken& cancel);

inline constexpr std::string_view kNotZipText = "Not a zip archive";
inline constexpr std::string_view kZipInconsistentText = "Zip archive inconsistent";

// The directory of `source`: the cached one while the file's stamp (size, time, identity) is the
// one it was read under, else read anew and kept (8 archives, the least recently used dropped
// first). When the stamp cannot be read the directory is read and not kept. `key` is the
// archive's options key.
Result<ZipDirectoryPtr> zip_directory_cached(const fs::ArchiveSource& source, std::string_view key,
                                             const CancelToken& cancel);
// Drops the cached directory of the archive `key` (after it was rewritten).
void forget_zip_directory(std::string_view key);

}  // namespace tw::archive
