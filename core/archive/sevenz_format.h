#pragma once
// The 7z archive headers as records, and the decoding of one folder (a compressed block) through
// its coders. Internal to the 7z reader.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/sevenz.h"
#include "core/fs/backend.h"

namespace tw::archive::sevenz {

// Error texts of the reader, matched by `sevenz_error_text`.
inline constexpr std::string_view kPasswordRequired = "password required";
inline constexpr std::string_view kWrongPassword = "wrong password or damaged data";
// The kind that marks a reader error still to be turned into the user's text.
inline constexpr std::string_view kReaderKind = "sevenz";

// The property ids of the 7z headers, one byte each before every part of a header; the reader
// and the writer both spell their headers with these.
namespace property {
inline constexpr std::uint8_t kEnd = 0x00;
inline constexpr std::uint8_t kHeader = 0x01;
inline constexpr std::uint8_t kArchiveProperties = 0x02;
inline constexpr std::uint8_t kAdditionalStreamsInfo = 0x03;
inline constexpr std::uint8_t kMainStreamsInfo = 0x04;
inline constexpr std::uint8_t kFilesInfo = 0x05;
inline constexpr std::uint8_t kPackInfo = 0x06;
inline constexpr std::uint8_t kUnpackInfo = 0x07;
inline constexpr std::uint8_t kSubStreamsInfo = 0x08;
inline constexpr std::uint8_t kSize = 0x09;
inline constexpr std::uint8_t kCrc = 0x0A;
inline constexpr std::uint8_t kFolder = 0x0B;
inline constexpr std::uint8_t kCodersUnpackSize = 0x0C;
inline constexpr std::uint8_t kNumUnpackStream = 0x0D;
inline constexpr std::uint8_t kEmptyStream = 0x0E;
inline constexpr std::uint8_t kEmptyFile = 0x0F;
inline constexpr std::uint8_t kAnti = 0x10;
inline constexpr std::uint8_t kName = 0x11;
inline constexpr std::uint8_t kCTime = 0x12;
inline constexpr std::uint8_t kATime = 0x13;
inline constexpr std::uint8_t kMTime = 0x14;
inline constexpr std::uint8_t kWinAttributes = 0x15;
inline constexpr std::uint8_t kEncodedHeader = 0x17;
inline constexpr std::uint8_t kDummy = 0x19;
}  // namespace property

std::unexpected<Error> damaged(std::string what);

// The CRC-32 of the 7z format (the zip polynomial) over `data`, continued from `crc`. Every
// decoded byte passes through it, so it runs on the processor's carry-less multiply.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const char> data);

struct Coder {
  std::vector<std::uint8_t> id;
  std::uint32_t num_in = 1, num_out = 1;
  std::vector<std::uint8_t> props;
};

struct BindPair {
  std::uint64_t in_index = 0, out_index = 0;  // in-stream fed by out-stream
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> binds;
  std::vector<std::uint64_t> packed;        // in-stream index of each packed stream
  std::vector<std::uint64_t> unpack_sizes;  // per out-stream, all coders in order
  std::optional<std::uint32_t> crc;
  std::size_t first_pack = 0;  // index of its first packed stream in the archive
  std::uint64_t num_substreams = 1;
  std::uint64_t main_out = 0;
  std::uint64_t unpack_size() const { return unpack_sizes[main_out]; }
  bool encrypted() const;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<std::uint64_t> pack_offsets;  // absolute in the archive stream
  std::vector<Folder> folders;
  // Substreams of every folder in order: their sizes and CRCs.
  std::vector<std::uint64_t> sub_sizes;
  std::vector<std::optional<std::uint32_t>> sub_crcs;
};

struct FileRecord {
  std::string name;
  bool has_stream = true;
  bool is_dir = false;
  bool anti = false;
  std::optional<std::uint64_t> mtime;  // FILETIME
  std::optional<std::uint64_t> ctime, atime;  // creation and last-access, FILETIME
  std::optional<std::uint32_t> attrib;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::size_t folder = 0;  // for a file with a stream
};

struct Archive {
  StreamsInfo streams;
  std::vector<FileRecord> files;
};

// The largest header the reader takes into memory, packed or decoded.
inline constexpr std::uint64_t kMaxHeaderBytes = 256u << 20;

// Reads the signature header, the start header's next header (decoding an encoded or encrypted
// header with `password`) and parses it. An all-zero start header (an unfinished write) makes
// it look for the header in the last MiB of the stream.
Result<Archive> read_archive(const std::shared_ptr<fs::RandomReader>& volumes,
                             const std::optional<std::string>& password, const CancelToken& cancel);

// The decoded bytes of folder `index` of `streams`: its main output, exactly its declared size
// (a decoder that stops early or late is an error), its CRC checked when stored. A large LZMA2
// stream decodes on several threads; a non-zero `parallel_memory` is the most those threads and
// their pieces hold (see make_parallel_lzma2_reader), else the parallel decoder's own budget.
Result<std::unique_ptr<fs::ByteReader>> open_folder(
    const std::shared_ptr<fs::RandomReader>& volumes, const StreamsInfo& streams, std::size_t index,
    const std::optional<std::string>& password, std::uint64_t parallel_memory = 0);

// The AES-256 key of the 7z coder: SHA-256 over 2^power rounds of salt, the password as
// UTF-16LE and an 8-byte counter (power 0x3F: salt and password as the key).
std::array<std::uint8_t, 32> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                                         unsigned power);

// The BCJ2 decoder over its four inputs (main, call, jump, range coder), giving `size` bytes.
std::unique_ptr<fs::ByteReader> make_bcj2_reader(std::unique_ptr<fs::ByteReader> main,
                                                 std::unique_ptr<fs::ByteReader> call,
                                                 std::unique_ptr<fs::ByteReader> jump,
                                                 std::unique_ptr<fs::ByteReader> rc,
                                                 std::uint64_t size);

// The most memory one decoder may take for its model or dictionary (a PPMd model, an LZMA
// dictionary); larger ones are refused as out of memory. The fuzz targets lower it.
void set_decoder_memory_limit(std::uint64_t bytes);
std::uint64_t decoder_memory_limit();

// Threads a decoder may use: the computer's available parallelism, from 1 to 256.
unsigned decoder_threads();

// The most bytes one piece of the parallel LZMA2 decoder holds: half its memory budget (1 GiB,
// or the decoder memory limit when lower), at most 256 MiB.
std::uint64_t parallel_piece_limit();

// What decodes an LZMA2 stream on one thread (the fallback of the parallel decoder).
using StreamDecoderFactory = std::function<Result<std::unique_ptr<fs::ByteReader>>(
    std::unique_ptr<fs::ByteReader> packed)>;

// LZMA2 on `threads` threads: the stream is cut at its dictionary resets into pieces that decode
// independently and are handed out in order, each as soon as its start is decoded; a piece past
// `parallel_piece_limit()` (a stream written without resets) goes to `stream_decoder` together
// with the rest of the stream. A non-zero `memory` lowers the budget: the pieces on their way
// and the workers' dictionaries stay within it (fewer threads when their dictionaries are
// large; pieces past half of what is left for them decode as a stream).
std::unique_ptr<fs::ByteReader> make_parallel_lzma2_reader(std::unique_ptr<fs::ByteReader> packed,
                                                           std::uint32_t dict_size,
                                                           unsigned threads,
                                                           StreamDecoderFactory stream_decoder,
                                                           std::uint64_t memory = 0);

// The PPMd variant H decoder with the 7z range coder; `props` are order and memory size.
Result<std::unique_ptr<fs::ByteReader>> make_ppmd_reader(std::unique_ptr<fs::ByteReader> in,
                                                         std::span<const std::uint8_t> props,
                                                         std::uint64_t size);

}  // namespace tw::archive::sevenz
