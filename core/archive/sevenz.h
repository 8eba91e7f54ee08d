#pragma once
// The 7z reader: the 32-byte signature header, split volumes (name.7z.001, .002, ...) read as one
// file, the archive headers (plain, compressed or encrypted) and the folders (the
// archive's compressed blocks) decoded through their coder graphs.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/reader.h"
#include "core/fs/archive.h"
#include "core/fs/random_reader.h"

namespace tw::archive {

inline constexpr std::array<unsigned char, 6> kSevenZipSignature = {0x37, 0x7A, 0xBC,
                                                                    0xAF, 0x27, 0x1C};
inline constexpr std::string_view kMissingVolumeText =
    "缺少分卷:{}。請把所有分卷放在同一個資料夾";
inline constexpr std::string_view kTooManyVolumesText =
    "7z 分卷超過內建讀取範圍，請用外部工具開啟";
// The most volumes a split archive is read from.
inline constexpr std::uint64_t kMaxVolumes = 4096;

// The end offset of the archive (next header offset + size + 32) when `bytes` start with a
// valid signature header (signature, major version 0, CRC of bytes 12..31); none otherwise.
std::optional<std::uint64_t> sevenz_signature_header(std::span<const unsigned char> bytes);

// A reader error as the user reads it: the password texts when the reader asks for a password
// or suspects a wrong one (also any text that mentions "password"), else "7z 錯誤:{}".
std::string sevenz_error_text(const Error& error, bool password_given);

// Opens `source` as a 7z stream, one reader over all its bytes: a name ending in ".7z.001" (ASCII
// case ignored) is the first volume of a set, whose further volumes (.002, .003, ... at least
// three digits) are joined to it from the same backend beside it, only as many as the signature
// header's end offset needs.
Result<std::unique_ptr<fs::RandomReader>> sevenz_open_volumes(const fs::ArchiveSource& source,
                                                              const CancelToken& cancel);

// The 7z reader of `source`: headers are read on first use, with `options.password` for
// encrypted headers and data.
ArchiveReaderPtr make_sevenz_reader(fs::ArchiveSource source, ArchiveOptions options);

// The reader over an already opened stream (tests and the fuzz target).
ArchiveReaderPtr make_sevenz_reader(std::unique_ptr<fs::RandomReader> volumes,
                                    ArchiveOptions options);

}  // namespace tw::archive
