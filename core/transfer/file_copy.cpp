#include "core/transfer/file_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/io_kind.h"
#include "base/threads.h"
#include "core/fs/local_backend.h"
#include "core/transfer/context.h"
#include "platform/this_process.h"

namespace tw::transfer {

namespace {

constexpr std::size_t kMinBuffer = 4096;
constexpr std::size_t kMaxBuffer = 1 << 20;

// The source of a copy through a backend, as its open described it.
SourceStamp opened_source_stamp(std::string_view path, const fs::ItemMeta& meta) {
  SourceStamp stamp;
  stamp.path = std::string(path);
  stamp.size_known = meta.size_known;
  stamp.size = meta.size;
  stamp.modified = meta.modified;
  return stamp;
}

// What one piece read from the source asks of the copy.
enum class Step : std::uint8_t { Next, Done };

// The copy's handling of each read, shared by the serial loop and the one that reads ahead, so
// both end alike: the read's bytes (or its error, or the end) are written and counted, and the
// progress callback is told. When `limited`, the copy stops at the size seen at the open: a
// source that grows meanwhile is cut there (with a warning in the result), one that shrinks
// fails.
template <class Write>
struct PieceSink {
  bool limited;
  std::uint64_t size_at_open;
  const ByteProgress& progress;
  Write& write;
  std::uint64_t copied = 0;
  FileCopyResult result;

  Result<Step> take(Result<std::size_t> got, const char* bytes) {
    // A read ended by a cancel stops the copy, as a progress callback that asks to stop does.
    if (!got && is_cancelled(got.error())) return stop();
    std::size_t n = TW_TRY(std::move(got));
    if (n == 0) {
      if (limited && copied != size_at_open)
        return fail(fmt::format("source ended after {} of {} bytes", copied, size_at_open),
                    std::string(io_kind::kInvalidData));
      return Step::Done;
    }
    if (limited && copied + n > size_at_open) {
      const std::size_t keep = std::size_t(size_at_open - copied);
      TW_TRY(write(std::string_view(bytes, keep)));
      copied += keep;
      if (progress) progress(keep);
      result.warning = fmt::format(
          "the file grew while it was copied: only its first {} bytes (its size when the copy "
          "started) were copied",
          size_at_open);
      return Step::Done;
    }
    TW_TRY(write(std::string_view(bytes, n)));
    copied += n;
    if (progress && !progress(n)) return stop();
    return Step::Next;
  }

  Step stop() {
    result = FileCopyResult{true, {}};
    return Step::Done;
  }
};

// Files from this size on are read on a thread of their own while the previous piece is
// written; for smaller ones a thread costs more than the overlap gains.
constexpr std::uint64_t kReadAheadFrom = 4 << 20;
constexpr std::size_t kReadAheadPiece = kMaxBuffer;
constexpr std::size_t kReadAheadPieces = 3;

// How long either side of a read-ahead looks for the other before it sleeps. The other side is
// usually less than a piece away; a thread that slept is woken late (the wake-up of an idle core
// may take longer than the piece), which would undo the overlap.
constexpr std::chrono::microseconds kReadAheadSpin{1000};

// Reads the source on a second thread, at most `kReadAheadPieces` pieces ahead of the writes,
// which stay on the calling thread. The reader stops at the end, at an error, or once it has
// read past the size at open (a source that grew, cut by the writer's side); and when the
// writer's side leaves, for whatever reason, once the read under way ends: the reader's thread
// never outlives the copy.
class ReadAhead {
 public:
  ReadAhead(fs::ByteReader& reader, const CancelToken& cancel, bool limited,
            std::uint64_t size_at_open)
      : reader_(reader), cancel_(cancel), limited_(limited), size_at_open_(size_at_open) {
    for (auto& piece : pieces_) piece.bytes.resize(kReadAheadPiece);
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      leaving_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the reader's thread; false when no thread could be made.
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      platform::set_thread_name(thread_, "tw-copy-read");
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  template <class Sink>
  Result<void> drain(Sink& sink) {
    for (std::size_t at = 0;; at = (at + 1) % kReadAheadPieces) {
      Piece& piece = pieces_[at];
      {
        std::unique_lock lock(mutex_);
        spin_then_wait(
            lock, cv_, [&] { return piece.full.load(std::memory_order_acquire); }, kReadAheadSpin);
      }
      const Step step = TW_TRY(sink.take(std::move(piece.got), piece.bytes.data()));
      if (step == Step::Done) return {};
      {
        std::lock_guard lock(mutex_);
        piece.full.store(false, std::memory_order_release);
      }
      cv_.notify_all();
    }
  }

 private:
  struct Piece {
    std::vector<char> bytes;
    Result<std::size_t> got = std::size_t{0};
    // Read, not yet taken by the writer's side; changed under the mutex.
    std::atomic<bool> full{false};
  };

  void run() {
    std::uint64_t read = 0;
    for (std::size_t at = 0;; at = (at + 1) % kReadAheadPieces) {
      Piece& piece = pieces_[at];
      {
        std::unique_lock lock(mutex_);
        spin_then_wait(
            lock, cv_,
            [&] { return leaving_.load() || !piece.full.load(std::memory_order_acquire); },
            kReadAheadSpin);
        if (leaving_) return;
      }
      Result<std::size_t> got = reader_.read(piece.bytes, cancel_);
      const bool last = !got || *got == 0 || (limited_ && (read += *got) > size_at_open_);
      {
        std::lock_guard lock(mutex_);
        piece.got = std::move(got);
        piece.full.store(true, std::memory_order_release);
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  fs::ByteReader& reader_;
  const CancelToken& cancel_;
  const bool limited_;
  const std::uint64_t size_at_open_;
  std::array<Piece, kReadAheadPieces> pieces_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> leaving_{false};  // changed under the mutex
  std::thread thread_;
};

// Copies an opened source through `write` (which takes each piece whole), as `PieceSink` says.
// A large source whose reader may be called from another thread is read ahead of the writes;
// every other one piece by piece on the calling thread. The result is stopped when the progress
// callback asked to stop; its source is left for the caller.
template <class Write>
Result<FileCopyResult> pump_opened(fs::OpenedFile& opened, bool limited,
                                   const ByteProgress& progress, const CancelToken& cancel,
                                   Write&& write) {
  const std::uint64_t size_at_open = opened.meta.size;
  PieceSink<Write> sink{limited, size_at_open, progress, write};
  if (progress && !progress(0)) return FileCopyResult{true, {}};
  if (opened.meta.size_known && size_at_open >= kReadAheadFrom &&
      opened.reader->reads_on_any_thread()) {
    ReadAhead ahead(*opened.reader, cancel, limited, size_at_open);
    if (ahead.start()) {
      TW_TRY(ahead.drain(sink));
      return std::move(sink.result);
    }
  }
  std::vector<char> buffer(std::clamp<std::size_t>(
      std::size_t(std::min<std::uint64_t>(size_at_open, kMaxBuffer)), kMinBuffer, kMaxBuffer));
  for (;;) {
    const Step step = TW_TRY(sink.take(opened.reader->read(buffer, cancel), buffer.data()));
    if (step == Step::Done) return std::move(sink.result);
  }
}

// The source of a copy within the local backend, as the copy opened it.
SourceStamp local_source_stamp(std::string_view path, const platform::FileStamp& st) {
  SourceStamp out;
  out.path = std::string(path);
  out.size_known = true;
  out.size = st.size;
  out.modified = platform::to_filetime(st.mtime);
  out.local = st;
  return out;
}

// The server of both ends copies the file itself, when it offers that for this source. Answers
// nothing when the byte copy must do it.
std::optional<Result<FileCopyResult>> copy_on_server(
    fs::FileBackend& src, std::string_view src_path, fs::FileBackend& dst,
    std::string_view dst_path, const fs::CommitOptions& commit, const FileCopyOptions& options,
    const ByteProgress& progress) {
  if (src.location_id() == 0 || src.location_id() != dst.location_id() || options.dest_dir ||
      dst.capabilities().batch_update)
    return std::nullopt;
  fs::ServerCopy* server = src.server_copy();
  if (!server || (server->only_when_asked() && !options.on_server) ||
      !server->can_copy(src_path, options.cancel))
    return std::nullopt;
  // What a move compares before it removes the source.
  auto meta = src.stat(src_path, true, options.cancel);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (progress && !progress(0)) return FileCopyResult{true, {}};
  bool stopped = false;
  auto copied = server->copy_file(
      src_path, dst_path, commit,
      [&](std::uint64_t bytes) {
        if (!progress || progress(bytes)) return true;
        stopped = true;
        return false;
      },
      options.cancel);
  if (stopped || (!copied && is_cancelled(copied.error()))) return FileCopyResult{true, {}};
  if (!copied) return std::unexpected(std::move(copied.error()));
  FileCopyResult result;
  result.source = opened_source_stamp(src_path, *meta);
  result.on_server = true;
  return result;
}

}  // namespace

fs::CommitOptions commit_for(const Expectation& expect) {
  fs::CommitOptions commit;
  switch (expect.kind) {
    case Expectation::Kind::None:
      commit.mode = fs::CommitMode::Replace;
      break;
    case Expectation::Kind::MustBeAbsent:
      commit.mode = fs::CommitMode::NoReplace;
      break;
    case Expectation::Kind::Stamp:
      commit.mode = fs::CommitMode::ReplaceIfVersion;
      commit.expected = expect.stamp;
      break;
  }
  return commit;
}

Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress) {
  fs::CommitOptions commit = commit_for(expect);
  const fs::FolderCopy folder_copy{options.sync, options.run};
  const std::string_view name = last_name(dst_path);
  fs::FolderOps* folders = options.local_to_local || options.dest_dir ? dst.folder_ops() : nullptr;
  if ((options.local_to_local || options.dest_dir) && !folders)
    return fail("the destination has no folders to copy into", std::string(io_kind::kUnsupported));
  // The destination's folder: the handle the walk opened, else the folder of the path (a caller
  // without a walk).
  auto folder = [&]() -> Result<DirRef> {
    if (options.dest_dir) return options.dest_dir;
    return folders->open_folder(parent_path(dst_path));
  };

  if (options.local_to_local) {
    const DirRef dir = TW_TRY(folder());
    fs::CopiedFile copied =
        TW_TRY(folders->copy_in(src_path, *dir, name, commit, folder_copy, progress));
    if (copied.stopped) return FileCopyResult{true, {}};
    FileCopyResult result;
    if (copied.source) result.source = local_source_stamp(src_path, *copied.source);
    return result;
  }

  if (auto on_server = copy_on_server(src, src_path, dst, dst_path, commit, options, progress))
    return std::move(*on_server);

  fs::OpenedFile opened = TW_TRY(src.open_read(src_path, 0, options.cancel));
  std::optional<std::uint32_t> perms;
  if (opened.meta.unix_mode) perms = *opened.meta.unix_mode & 0777;
  fs::BackendWriterPtr writer;
  bool limited = false;
  if (options.dest_dir) {
    // A file copied over another keeps the permission bits of the one it replaces when the
    // source has none.
    if (!perms && expect.kind == Expectation::Kind::Stamp)
      if (auto old = folders->stat_in(*options.dest_dir, name); old && old->is_regular())
        perms = old->mode & 0777;
    writer =
        TW_TRY(folders->create_write_in(options.dest_dir, name, perms.value_or(0666), folder_copy));
    // The source is copied up to its size at open: a file that grows meanwhile is cut there,
    // one that shrinks is not committed.
    limited = opened.meta.size_known;
  } else {
    writer = options.session ? TW_TRY(options.session->create_write(dst_path))
                             : TW_TRY(dst.create_write(dst_path, false, options.cancel));
    // A remote source is copied up to its size at open: a file that grows meanwhile is cut
    // there, one that shrinks is not committed.
    limited = src.location_id() != 0 && opened.meta.size_known;
  }
  // The writer's drop aborts a stopped or failed copy.
  FileCopyResult result =
      TW_TRY(pump_opened(opened, limited, progress, options.cancel,
                         [&](std::string_view piece) { return writer->write(piece); }));
  if (result.stopped) return result;
  TW_TRY(writer->flush());
  if (opened.meta.modified) (void)writer->set_modified(*opened.meta.modified);
  commit.permissions = perms;
  commit.readonly = opened.meta.readonly;
  TW_TRY(writer->finish(commit));
  result.source = opened_source_stamp(src_path, opened.meta);
  // A local source copied to another location (a server, an archive) is removed by a move only
  // while it is still the very file this copy read.
  result.source->local = opened.local;
  return result;
}

std::size_t sweep_killed_transfer_temps(std::string_view data_dir) {
  return fs::sweep_killed_local_temps(data_dir);
}

void use_unnamed_files_for_tests(bool on) { fs::use_unnamed_files_for_tests(on); }

}  // namespace tw::transfer
