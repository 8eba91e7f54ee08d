#pragma once
// New 7z archives: every member with data compressed on its own with LZMA2 (one block per
// member, the archive is not solid), the header compressed with LZMA, and with a password every
// block and the header encrypted with the 7z AES-256 coder.
//
// Members are independent blocks, so they are compressed on the machine's cores at once while
// one thread writes the finished blocks in member order. A large member is cut into pieces that
// are compressed apart and joined at LZMA2 dictionary resets, so it is still one block and the
// pieces still run in parallel. A bounded amount of data is in flight at any time, and with a
// memory bound the encoders and the pieces together stay within it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/archive/sources.h"
#include "core/fs/backend.h"
#include "platform/fs.h"

namespace tw::archive {

// The kind of a writer error that names the member it failed on ("Encode entry: {name}: ...");
// the callers turn it into the 7z error text.
inline constexpr std::string_view kSevenZipEncodeKind = "sevenz-encode";
inline constexpr std::string_view kIvFailedText = "Can't generate IV";
inline constexpr std::string_view kSaltFailedText = "Can't generate salt";

// One member record. Times are FILETIME ticks (100 ns since 1601-01-01 UTC).
struct SevenZipMember {
  std::string name;
  bool is_dir = false;
  // A member with data gets a block of its own, an empty file too; without data it is an empty
  // stream: a folder, or an empty file when `is_dir` is false.
  bool has_data = false;
  std::optional<std::uint64_t> ctime, atime, mtime;
  std::optional<std::uint32_t> attrib;
};

// One member as the writer takes it, in archive order.
struct SevenZipInput {
  SevenZipMember member;
  // For a member with data: opens its data when its turn comes and may complete the record
  // (times from the opened file). Its failure ends the write with its own error.
  std::function<Result<std::unique_ptr<fs::ByteReader>>(SevenZipMember&)> open;
  // Whether the member counts in `files_done` once it is written.
  bool counted = true;
  // How a failure of the member's data or of its compression reads; none: the writer's own
  // error (below).
  std::function<Error(const Error&)> describe_failure;
};

// The members in order, none after the last. Called on the writer's reading thread, one call
// after the other.
using SevenZipInputs = std::function<Result<std::optional<SevenZipInput>>()>;

struct SevenZipWriteOptions {
  // Non-empty: AES-256 over every block and the header.
  std::optional<std::string> password;
  // Compressing threads; 0 for the machine's cores.
  unsigned threads = 0;
  // The largest LZMA2 dictionary (the preset-6 one by default); a member is compressed in pieces
  // of twice this size.
  std::uint32_t dictionary = 8u << 20;
  // The most memory the compression holds at once: the threads' encoders and the pieces read
  // ahead or compressed and waiting to be written, whatever the members' sizes. Fewer threads
  // run when their encoders would not fit (one at least). 0: no bound but the threads' own (a
  // few pieces each).
  std::uint64_t memory = 0;
};

// Writes a whole 7z archive into `file` (new and empty): the members `next` gives, then the
// header, then the signature header at the start. The meter's `current` names the member being
// written, `files_done` counts the written members that count, `bytes_done` the data compressed.
// A failure of a member's data or of its compression fails with kSevenZipEncodeKind and its name
// ("Encode entry: {name}: {cause}") unless the member describes its failures itself;
// a cancel (asked before every read and between the pieces compressed) fails with
// `cancelled_error()`; a failure to write the file with the system's error.
Result<void> write_7z_archive(platform::File& file, const SevenZipInputs& next,
                              const SevenZipWriteOptions& options, WriteMeter& meter);

// The 7z time of a local timestamp; none for zero (not known).
std::optional<std::uint64_t> sevenz_time_of(const platform::Timestamp& t);

// Writes a new 7z archive at `dest` from the local `sources` (members in walk order: folders
// without data or times, files with their creation, last-write and last-access times). With a
// non-empty `password` blocks and header are encrypted. An existing destination is refused
// ("已有同名檔案，沒有覆蓋:{}") and never replaced; every failure and a cancel leave no file
// behind.
Result<void> create_7z_archive(std::span<const std::string> sources, std::string_view dest,
                               const std::optional<std::string>& password, const WriteHooks& hooks);

}  // namespace tw::archive
