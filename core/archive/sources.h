#pragma once
// What the archive writers read member data from, and the list of local items a new archive is
// made of.
//
// Every byte an archive writer takes from a local file or from a member of an older archive goes
// through one of the sources below, so that a long write stops as soon as the job is cancelled
// (at most one buffer further) and its byte count and progress reports come from one place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::archive {

// The progress of one archive write.
struct WriteProgress {
  std::string current;  // the member being written
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct WriteHooks {
  // Called at most about every 80 ms while data is read, and once at the end.
  std::function<void(const WriteProgress&)> progress;
  CancelToken cancel;
};

// The progress record and report clock a writer shares with the sources it reads through, so
// that reports from the writer's own loop and from the sources are spaced together.
class WriteMeter {
 public:
  explicit WriteMeter(const WriteHooks& hooks) : hooks_(hooks), last_(Clock::now()) {}

  const WriteHooks& hooks() const { return hooks_; }
  bool cancelled() const { return hooks_.cancel.cancelled(); }
  WriteProgress& progress() { return progress_; }
  // Adds `n` read bytes; reports when more than 80 ms passed since the last report.
  void add_bytes(std::uint64_t n);
  // Reports now (the final report of a write).
  void report();

 private:
  using Clock = std::chrono::steady_clock;
  const WriteHooks& hooks_;
  WriteProgress progress_;
  Clock::time_point last_;
};

// "檔案在壓縮時變短了": a file that became shorter after its size went into a member's header.
inline constexpr std::string_view kFileShrankText = "檔案在壓縮時變短了";

// A local file read to its end.
class ProgressFileSource final : public fs::ByteReader {
 public:
  ProgressFileSource(platform::File& file, WriteMeter& meter) : file_(file), meter_(meter) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override;

 private:
  platform::File& file_;
  WriteMeter& meter_;
};

// A local file read up to the size already written into its member's header: a file that grows
// meanwhile is cut there, and one that shrinks fails with kFileShrankText.
class SizedFileSource final : public fs::ByteReader {
 public:
  SizedFileSource(platform::File& file, std::uint64_t size, WriteMeter& meter)
      : file_(file), remaining_(size), meter_(meter) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  platform::File& file_;
  std::uint64_t remaining_;
  WriteMeter& meter_;
};

// The data of one member of an older tar archive, as its reader delivers it.
class TarMemberSource final : public fs::ByteReader {
 public:
  TarMemberSource(fs::ByteReader& member, WriteMeter& meter) : member_(member), meter_(meter) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override;

 private:
  fs::ByteReader& member_;
  WriteMeter& meter_;
};

// One local item that becomes a member of a new archive.
struct InputItem {
  std::string path;  // the local path
  std::string name;  // the member name: the path below the source's parent folder, '/'-separated
  bool is_dir = false;
};

// The items of `sources` in walk order: each source, then everything below a source folder
// (links are listed, never followed; mounted file systems below a source are listed as folders
// and not entered; devices, pipes and sockets and entries that cannot be read are left out).
// Every file adds one to `progress.files_total` and its size to `progress.bytes_total`. A source
// that cannot be examined fails with the system's text.
Result<std::vector<InputItem>> collect_archive_inputs(std::span<const std::string> sources,
                                                      WriteProgress& progress,
                                                      const CancelToken& cancel);

// A new archive written beside its destination under a temporary name (kNewArchivePrefix and six
// random letters or digits, created exclusively), which takes the destination's name only when
// `commit` succeeds. Dropped without a commit, the temporary file is removed.
inline constexpr std::string_view kNewArchivePrefix = ".tw-new-";
class NewArchiveFile {
 public:
  // Opens the destination's folder (no link on the way) and creates the temporary file in it.
  static Result<NewArchiveFile> create(std::string_view dest);
  NewArchiveFile(NewArchiveFile&& o) noexcept
      : dir_(std::move(o.dir_)),
        file_(std::move(o.file_)),
        temp_(std::move(o.temp_)),
        name_(std::move(o.name_)),
        done_(std::exchange(o.done_, true)),
        record_lock_(std::move(o.record_lock_)),
        record_(std::exchange(o.record_, {})) {}
  NewArchiveFile& operator=(NewArchiveFile&&) = delete;
  ~NewArchiveFile();

  platform::File& file() { return file_; }
  const std::string& temp_name() const { return temp_; }
  // Closes the file and renames it to the destination without replacing anything; an existing
  // destination fails with the system's already-exists error. A failure removes the file.
  Result<void> commit();
  // Closes and removes the temporary file (nothing once committed).
  void discard();

 private:
  NewArchiveFile() = default;
  platform::File dir_;
  platform::File file_;
  std::string temp_;
  std::string name_;
  bool done_ = false;
  // The record of the temporary file in the data folder while it lives (see below).
  platform::LockFile record_lock_;
  std::string record_;
};

// The record (see below) of a temporary file made by another writer, such as the new file of an
// archive rewrite: made before the file is created, dropped once the file is renamed or removed.
class NewArchiveRecord {
 public:
  NewArchiveRecord() = default;
  // Records `temp_path` (nothing when no data folder is set).
  explicit NewArchiveRecord(std::string_view temp_path);
  NewArchiveRecord(NewArchiveRecord&& o) noexcept
      : lock_(std::move(o.lock_)), record_(std::exchange(o.record_, {})) {}
  NewArchiveRecord& operator=(NewArchiveRecord&&) = delete;
  ~NewArchiveRecord() { drop(); }
  void drop();

 private:
  platform::LockFile lock_;
  std::string record_;
};

// New archives in the making are recorded in the data folder ("archives" below it): one record
// per temporary file, naming it and locked while its writer lives. A writer killed mid-write
// leaves its record behind; the next start removes the temporary files such records name
// (regular files with the temporary prefix only), then the records. Until a data folder is set
// nothing is recorded; an empty folder stops the recording.
void record_new_archives_in(std::string_view data_dir);
// Answers how many leftover temporary files were removed.
std::size_t sweep_new_archive_leftovers(std::string_view data_dir);

// True for the error of a read from a closed pipe, which the sources take as the end of data.
bool is_broken_pipe(const Error& e);

}  // namespace tw::archive
