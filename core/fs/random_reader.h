#pragma once
// Random access to one file of any backend, for readers that jump around in a file (the archive
// readers: a zip's central directory at the end, then its members wherever they lie).
//
// The file is opened once. A backend that reads at a position natively (`positioned_reads`: the
// local file system's pread) is read there on that one handle. Any other backend is read through
// one `open_read` stream kept open across reads: a read just ahead of where the stream stands
// (within the read-ahead window) reads on through it, and only a miss elsewhere opens the file
// again at the wanted offset. A reopened stream must report the size and modification time the
// file had at opening, else the read fails with kFileChangedText.
//
// Bytes are kept in fixed-size blocks, the least recently used dropped first, never more than
// kReaderCacheBytes in all whatever the options ask. Reading block after block fetches the next
// blocks ahead in the same go, so a sequential reader mostly finds its bytes cached. A read that
// covers whole blocks not cached goes straight into the caller's buffer.
//
// Several files of one backend may be read as one (`append`: the volumes of a split archive):
// their bytes follow one another, one cache serves them all, and only the file read last is kept
// open; going back to another opens it again, checked as above.
//
// One reader may be shared by several threads; its reads are serialised.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::fs {

// The block size and the most bytes of blocks one reader keeps.
inline constexpr std::size_t kReaderBlockBytes = 1u << 20;
inline constexpr std::size_t kReaderCacheBytes = 16u << 20;
// The smallest block size the options may choose (tests use small blocks).
inline constexpr std::size_t kReaderMinBlockBytes = 16;
// At most this many blocks past the wanted one are read ahead on a sequential run; a miss at most
// this many blocks ahead of the open stream reads on through it (unless the options say less).
inline constexpr std::size_t kReaderAheadBlocks = 4;

inline constexpr std::string_view kFileChangedText = "遠端檔案已變更,請重新開啟";
// "The file ended early during reading, at byte {}, its size at opening being {} bytes".
inline constexpr std::string_view kFileEndedEarlyText =
    "檔案在讀取途中提前結束(在 {} 位元組處,開檔時大小為 {} 位元組)";
inline constexpr std::string_view kNotAFileText = "這是資料夾,不是檔案";

struct RandomReaderOptions {
  // Clamped to kReaderMinBlockBytes .. kReaderBlockBytes.
  std::size_t block_bytes = kReaderBlockBytes;
  // Clamped to kReaderCacheBytes; at least two blocks are kept whatever it says.
  std::size_t cache_bytes = kReaderCacheBytes;
  // How many blocks ahead of an open stream a miss still reads on through it, skipping what lies
  // between; 0: only a read right where the stream stands reads on, and any other opens the
  // file again at its block.
  std::size_t read_on_blocks = kReaderAheadBlocks;
  // Every read goes straight to the file and nothing is kept: for a file that reads at a
  // position cheaply (an open local descriptor, bytes in memory), where a block read for a few
  // bytes would cost more than it saves. Only a reader `over` a positioned file reads directly.
  bool direct = false;
};

class RandomReader {
 public:
  // Opens `path` of `backend` (links followed) and learns its size and time. A folder fails with
  // kNotAFileText.
  static Result<std::unique_ptr<RandomReader>> open(FileBackendPtr backend, std::string path,
                                                    const CancelToken& cancel,
                                                    const RandomReaderOptions& options = {});
  // A reader over a file already open for positioned reads, whose size and time `meta` tells (a
  // file opened beside its folder's descriptor, bytes in memory): it has no backend and no path,
  // and is read only through `file`.
  static std::unique_ptr<RandomReader> over(std::unique_ptr<PositionedFile> file, ItemMeta meta,
                                            const RandomReaderOptions& options = {});
  // The same over a file of `size` bytes whose time is not known (a member's window, bytes in
  // memory).
  static std::unique_ptr<RandomReader> over(std::unique_ptr<PositionedFile> file,
                                            std::uint64_t size,
                                            const RandomReaderOptions& options = {});
  ~RandomReader();
  RandomReader(const RandomReader&) = delete;
  RandomReader& operator=(const RandomReader&) = delete;

  // For files joined by `append`, the size of them all.
  std::uint64_t size() const { return meta_.size; }
  // What the (first) file told at opening; for joined files `size` is the size of them all.
  const ItemMeta& meta() const { return meta_; }
  const FileBackendPtr& backend() const { return backend_; }
  const std::string& path() const { return path_; }

  // Up to `buf.size()` bytes at `offset`; fewer only at the size the file had at opening. A file
  // that ends before that fails with kFileEndedEarlyText. Stops with `cancelled_error()` once
  // `cancel` is raised, a read blocked in the backend included (the backend's own reads take the
  // token).
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf, const CancelToken& cancel);

  // The bytes the cache holds now (never above the cap).
  std::size_t cached_bytes() const;

  // Opens the file `path` of this reader's backend (links followed) and joins its bytes to the
  // end, after those of the files opened so far; answers its size. A folder fails as in `open`;
  // a failure leaves the reader as it was. A reader made by `over` has no backend to open it
  // from and fails.
  Result<std::uint64_t> append(std::string path, const CancelToken& cancel);

 private:
  RandomReader(FileBackendPtr backend, std::string path, const RandomReaderOptions& options);

  struct Block {
    std::uint64_t number = 0;
    std::vector<char> bytes;
  };

  // The block `number` when cached, made the most recently used.
  const Block* find(std::uint64_t number);
  // Reads block `number`, and on a sequential run the blocks after it, into the cache.
  Result<void> load(std::uint64_t number, const CancelToken& cancel);
  // Exactly `out.size()` bytes at `offset` from the backend.
  Result<void> fetch(std::uint64_t offset, std::span<char> out, const CancelToken& cancel);
  Result<void> reopen_stream(std::uint64_t offset, const CancelToken& cancel);
  void keep(Block block);

  // One file of the bytes read: where its bytes start, its path and what it told at opening.
  struct Part {
    std::uint64_t start = 0;
    std::string path;
    ItemMeta meta;
  };
  // A file just opened, its handle not yet taken over.
  struct Opened {
    ItemMeta meta;
    std::unique_ptr<PositionedFile> positioned;
    std::unique_ptr<ByteReader> stream;
  };
  Result<Opened> open_file(const std::string& path, const CancelToken& cancel);
  void take(Opened opened, std::size_t part);
  // Exactly `out.size()` bytes at `offset` of the part `part`, whose handle is open then.
  Result<void> fetch_part(std::size_t part, std::uint64_t offset, std::span<char> out,
                          const CancelToken& cancel);

  FileBackendPtr backend_;
  std::string path_;
  ItemMeta meta_;
  std::size_t block_bytes_;
  std::size_t max_blocks_;
  std::size_t read_on_blocks_;
  bool direct_ = false;

  mutable std::mutex mutex_;
  std::unique_ptr<PositionedFile> positioned_;
  std::unique_ptr<ByteReader> stream_;  // without `positioned_`
  std::uint64_t stream_at_ = 0;
  std::list<Block> blocks_;  // the most recently used last
  std::unordered_map<std::uint64_t, std::list<Block>::iterator> index_;
  // The block a sequential run reads next, and how many blocks it reads ahead now.
  std::uint64_t next_in_run_ = UINT64_MAX;
  std::size_t ahead_ = 0;
  // Every file read, in order (one unless `append` joined more), and the one whose handle is
  // open.
  std::vector<Part> parts_;
  std::size_t open_part_ = 0;
};

using RandomReaderPtr = std::shared_ptr<RandomReader>;

}  // namespace tw::fs
