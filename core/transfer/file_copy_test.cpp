// The byte copy between two backends: a large source whose reader may be used from another
// thread is read ahead of the writes, and ends exactly as the piece-by-piece copy does.
#include "core/transfer/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"
#include "core/transfer/test_location.h"

namespace tw::transfer {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

void write_pieces(const std::string& path, std::uint64_t size) {
  std::string chunk(kMiB, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 13 + 5);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), size - done));
    // Each MiB differs, so a piece written twice or out of order shows.
    chunk[0] = char(done / kMiB);
    ASSERT_EQ(::write(fd, chunk.data(), n), ssize_t(n));
    done += n;
  }
  ::close(fd);
}

// The threads that read a source and wrote a destination, and what happened after the copy.
struct Seen {
  std::mutex mutex;
  std::set<std::thread::id> read_threads;
  std::set<std::thread::id> write_threads;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<bool> copy_returned{false};
  std::atomic<bool> read_after_return{false};
};

// The local files as another location (copied up to their size at open), whose reads run
// `before_read` first with the number of the read (from 0); its reader lets itself be used from
// another thread as the local one does, unless `keep_to_opener`.
class ScriptedSource final : public testing::LocalForwarder {
 public:
  explicit ScriptedSource(Seen& seen) : seen_(seen) {}
  std::function<Result<void>(int)> before_read;
  bool keep_to_opener = false;

  std::uint64_t location_id() const override { return 99; }
  fs::FolderOps* folder_ops() override { return nullptr; }
  Result<fs::OpenedFile> open_read(std::string_view p, std::uint64_t o,
                                   const CancelToken& cancel) override {
    auto opened = TW_TRY(inner_->open_read(p, o, cancel));
    opened.reader = std::make_unique<Reader>(std::move(opened.reader), *this);
    return opened;
  }

 private:
  class Reader final : public fs::ByteReader {
   public:
    Reader(std::unique_ptr<fs::ByteReader> inner, ScriptedSource& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      Seen& seen = owner_.seen_;
      if (seen.copy_returned) seen.read_after_return = true;
      {
        std::lock_guard lock(seen.mutex);
        seen.read_threads.insert(std::this_thread::get_id());
      }
      const int at = seen.reads++;
      if (owner_.before_read) TW_TRY(owner_.before_read(at));
      return inner_->read(buf, cancel);
    }
    bool reads_on_any_thread() const override {
      return !owner_.keep_to_opener && inner_->reads_on_any_thread();
    }

   private:
    std::unique_ptr<fs::ByteReader> inner_;
    ScriptedSource& owner_;
  };

  Seen& seen_;
};

// The local file system as a destination whose writer fails its write number `fail_at` (from
// 0), if any, and records the threads that wrote.
class RecordingDest final : public fs::testing::ForwardingBackend {
 public:
  explicit RecordingDest(Seen& seen) : ForwardingBackend(fs::make_local_backend()), seen_(seen) {}
  std::optional<int> fail_at;

  Result<fs::BackendWriterPtr> create_write(std::string_view path, bool resume,
                                            const CancelToken& cancel) override {
    auto inner = TW_TRY(inner_->create_write(path, resume, cancel));
    return fs::BackendWriterPtr(std::make_unique<Writer>(std::move(inner), *this));
  }

 private:
  class Writer final : public fs::BackendWriter {
   public:
    Writer(fs::BackendWriterPtr inner, RecordingDest& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    Result<void> write(std::string_view data) override {
      Seen& seen = owner_.seen_;
      {
        std::lock_guard lock(seen.mutex);
        seen.write_threads.insert(std::this_thread::get_id());
      }
      if (seen.writes++ == owner_.fail_at)
        return fail(Error("the disk is full", std::string(io_kind::kOther)));
      return inner_->write(data);
    }
    Result<void> flush() override { return inner_->flush(); }
    Result<void> set_modified(fs::FileTime ft) override { return inner_->set_modified(ft); }
    Result<void> finish(const fs::CommitOptions& options) override {
      return inner_->finish(options);
    }

   private:
    fs::BackendWriterPtr inner_;
    RecordingDest& owner_;
  };

  Seen& seen_;
};

enum class Fault { None, ReadError, Cancel, ProgressStop, WriteError, Grows, Shrinks };

struct Case {
  const char* name;
  std::uint64_t size;
  Fault fault;
  bool keep_to_opener = false;
  // The copy read ahead on a thread of its own.
  bool reads_ahead = true;
};

// Every way a copy ends, read ahead and piece by piece: the writes stay on the calling thread,
// a failed or stopped copy leaves nothing at the destination, and no read runs once the copy has
// returned (a writer's failure stops the reader within the pieces it may hold).
TEST(CopyFileData, ReadAheadEndsAsThePieceByPieceCopy) {
  const std::uint64_t big = 10 * kMiB + 123;
  const Case cases[] = {
      {"large, completes", big, Fault::None},
      {"large, a read fails mid-file", big, Fault::ReadError},
      {"large, cancelled mid-file", big, Fault::Cancel},
      {"large, progress asks to stop mid-file", big, Fault::ProgressStop},
      {"large, the writer fails mid-file", big, Fault::WriteError},
      {"large, grows mid-file", big, Fault::Grows},
      {"large, shrinks mid-file", big, Fault::Shrinks},
      {"small, completes", 3 * kMiB, Fault::None, false, false},
      {"small, the writer fails", 3 * kMiB, Fault::WriteError, false, false},
      {"reader kept to its opener, completes", big, Fault::None, true, false},
      {"reader kept to its opener, shrinks", big, Fault::Shrinks, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "copy";
    write_pieces(src, c.size);
    const std::string original = read_text(src);
    Seen seen;
    ScriptedSource source(seen);
    source.keep_to_opener = c.keep_to_opener;
    RecordingDest dst(seen);
    CancelSource cancel;
    source.before_read = [&](int at) -> Result<void> {
      if (at != 2) return {};
      switch (c.fault) {
        case Fault::ReadError:
          return fail(Error("the disk went away", std::string(io_kind::kOther)));
        case Fault::Cancel:
          cancel.cancel();
          break;
        case Fault::Grows: {
          int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
          EXPECT_EQ(::write(fd, "more", 4), 4);
          ::close(fd);
          break;
        }
        case Fault::Shrinks:
          EXPECT_EQ(::truncate(src.c_str(), std::int64_t(2 * kMiB + 7)), 0);
          break;
        default:
          break;
      }
      return {};
    };
    if (c.fault == Fault::WriteError) dst.fail_at = 1;
    std::uint64_t told = 0;
    int pieces_told = 0;
    std::set<std::thread::id> progress_threads;
    ByteProgress progress = [&](std::uint64_t n) {
      progress_threads.insert(std::this_thread::get_id());
      told += n;
      return !(c.fault == Fault::ProgressStop && n > 0 && ++pieces_told == 2);
    };
    FileCopyOptions options;
    options.cancel = cancel.token();
    auto result = copy_file_data(source, src, dst, dest, Expectation{}, options, progress);
    seen.copy_returned = true;
    const int reads_at_return = seen.reads;

    switch (c.fault) {
      case Fault::None:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_FALSE(result->stopped);
        EXPECT_FALSE(result->warning.has_value());
        EXPECT_EQ(told, c.size);
        EXPECT_TRUE(read_text(dest) == original);
        break;
      case Fault::Grows:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_NE(result->warning.value_or("").find(fmt::format("only its first {} bytes", c.size)),
                  std::string::npos);
        EXPECT_EQ(told, c.size);
        EXPECT_TRUE(read_text(dest) == original);
        break;
      case Fault::Cancel:
      case Fault::ProgressStop:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(result->stopped);
        break;
      case Fault::ReadError:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "the disk went away");
        break;
      case Fault::WriteError:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "the disk is full");
        // The reader stopped within the pieces it may read ahead, not at the end of the file.
        EXPECT_LE(reads_at_return, 6);
        break;
      case Fault::Shrinks:
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find(
                      fmt::format("source ended after {} of {} bytes", 2 * kMiB + 7, c.size)),
                  std::string::npos);
        break;
    }
    if (c.fault != Fault::None && c.fault != Fault::Grows) {
      EXPECT_FALSE(std::filesystem::exists(dest));
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(seen.read_after_return);
    EXPECT_EQ(seen.reads, reads_at_return);
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    EXPECT_EQ(seen.write_threads, caller);
    EXPECT_EQ(progress_threads, caller);
    if (c.reads_ahead) {
      EXPECT_EQ(seen.read_threads.count(std::this_thread::get_id()), 0u);
    } else {
      EXPECT_EQ(seen.read_threads, caller);
    }
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename() != "src" && e.path().filename() != "copy")
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tw::transfer
