#pragma once
// Test support: a `FileBackend` that passes every call to another one and counts what reaches it
// (opens for reading, reads of the streams it handed out, positioned reads), so a test can tell
// how many requests a reader would have sent to a server. It offers positioned reads only when
// asked to and the inner backend has them; without them every read goes through `open_read`
// streams, as on a server that reads only at the offset it opened at. A read can be made to wait
// until its token is raised, as a read stuck on a connection does.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/fs/backend.h"
#include "core/fs/forwarding_testing.h"

namespace tw::fs::testing {

struct ReadCounts {
  std::atomic<int> opens{0};             // open_read and open_positioned
  std::atomic<int> reads{0};             // reads of opened streams and positioned reads
  std::atomic<std::uint64_t> bytes{0};   // what those reads answered
  std::atomic<bool> block_reads{false};  // reads wait for their token to be raised
  void reset() {
    opens = 0;
    reads = 0;
    bytes = 0;
  }
};

class CountingBackend final : public ForwardingBackend {
 public:
  CountingBackend(FileBackendPtr inner, bool positioned)
      : ForwardingBackend(std::move(inner)), positioned_(positioned), reads_(*this) {}

  ReadCounts& counts() { return counts_; }

  std::uint64_t location_id() const override { return inner_->location_id() + 0x77; }
  BackendCaps capabilities() const override {
    BackendCaps caps = inner_->capabilities();
    caps.is_local_fs = false;
    return caps;
  }
  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    ++counts_.opens;
    OpenedFile opened = TW_TRY(inner_->open_read(path, offset, cancel));
    opened.reader = std::make_unique<CountedStream>(std::move(opened.reader), counts_);
    return opened;
  }
  PositionedReads* positioned_reads() override {
    return positioned_ && inner_->positioned_reads() ? &reads_ : nullptr;
  }

 private:
  // Waits for the token when reads are blocked; answers whether the read may go on.
  static bool pass(ReadCounts& counts, const CancelToken& cancel) {
    while (counts.block_reads && !cancel.cancelled())
      cancel.sleep_for(std::chrono::milliseconds(5));
    return !cancel.cancelled();
  }

  class CountedStream final : public ByteReader {
   public:
    CountedStream(std::unique_ptr<ByteReader> inner, ReadCounts& counts)
        : inner_(std::move(inner)), counts_(counts) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      ++counts_.reads;
      if (!pass(counts_, cancel)) return fail(cancelled_error());
      const std::size_t n = TW_TRY(inner_->read(buf, cancel));
      counts_.bytes += n;
      return n;
    }

   private:
    std::unique_ptr<ByteReader> inner_;
    ReadCounts& counts_;
  };

  class CountedFile final : public PositionedFile {
   public:
    CountedFile(std::unique_ptr<PositionedFile> inner, ReadCounts& counts)
        : inner_(std::move(inner)), counts_(counts) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                                const CancelToken& cancel) override {
      ++counts_.reads;
      if (!pass(counts_, cancel)) return fail(cancelled_error());
      const std::size_t n = TW_TRY(inner_->read_at(offset, buf, cancel));
      counts_.bytes += n;
      return n;
    }

   private:
    std::unique_ptr<PositionedFile> inner_;
    ReadCounts& counts_;
  };

  class Reads final : public PositionedReads {
   public:
    explicit Reads(CountingBackend& owner) : owner_(owner) {}
    Result<OpenedPositioned> open_positioned(std::string_view path,
                                             const CancelToken& cancel) override {
      ++owner_.counts_.opens;
      OpenedPositioned opened =
          TW_TRY(owner_.inner_->positioned_reads()->open_positioned(path, cancel));
      opened.file = std::make_unique<CountedFile>(std::move(opened.file), owner_.counts_);
      return opened;
    }

   private:
    CountingBackend& owner_;
  };

  bool positioned_;
  ReadCounts counts_;
  Reads reads_;
};

}  // namespace tw::fs::testing
