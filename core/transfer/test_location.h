#pragma once
// For tests and the copy child: the local files passed through to a test's own backend, and the
// local files seen as another location (a label of its own, none of the local file system's
// capabilities), optionally with slow reads and with extra names in its listings, as a server
// might send them.

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"

namespace tw::transfer::testing {

// The local file system passed through call by call: a test's backend derives from it and
// overrides only what it changes.
class LocalForwarder : public fs::testing::ForwardingBackend, public fs::TreeWalkBackend {
 public:
  LocalForwarder() : ForwardingBackend(fs::make_local_backend()) {}

  fs::FolderOps* folder_ops() override { return inner_->folder_ops(); }
  std::unique_ptr<fs::WalkSource> walk_source(const fs::WalkOptions& options,
                                              const CancelToken& cancel) override {
    return dynamic_cast<fs::TreeWalkBackend&>(*inner_).walk_source(options, cancel);
  }
};

class OtherLocation final : public LocalForwarder {
 public:
  // Each read hands out at most 64 KiB after this pause.
  std::chrono::milliseconds read_pause{0};
  // Written to standard output at the first read.
  bool announce_reads = false;
  // Called before the first read of each opened file (after its size was seen).
  std::function<void()> before_first_read;
  // Names added to every listing.
  std::vector<std::string> extra_names;

  std::uint64_t location_id() const override { return 99; }
  fs::FolderOps* folder_ops() override { return nullptr; }
  // Walked through its own listings, as any location without a walk of its own.
  std::unique_ptr<fs::WalkSource> walk_source(const fs::WalkOptions&,
                                              const CancelToken& cancel) override {
    return fs::listing_walk_source(*this, cancel);
  }
  fs::BackendCaps capabilities() const override {
    fs::BackendCaps caps;
    caps.time_granularity = std::chrono::seconds(1);
    return caps;
  }
  Result<fs::DirIteratorPtr> read_dir(std::string_view p, const CancelToken& c) override {
    auto inner = TW_TRY(inner_->read_dir(p, c));
    return fs::DirIteratorPtr(std::make_unique<Listing>(std::move(inner), extra_names));
  }
  Result<fs::OpenedFile> open_read(std::string_view p, std::uint64_t o,
                                   const CancelToken& cancel) override {
    auto opened = TW_TRY(inner_->open_read(p, o, cancel));
    opened.reader = std::make_unique<Reader>(std::move(opened.reader), this);
    return opened;
  }
  bool is_network_path(std::string_view) override { return true; }

 private:
  class Reader final : public fs::ByteReader {
   public:
    Reader(std::unique_ptr<fs::ByteReader> inner, OtherLocation* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      if (!said_) {
        said_ = true;
        if (owner_->before_first_read) owner_->before_first_read();
        if (owner_->announce_reads) {
          std::puts("copying");
          std::fflush(stdout);
        }
      }
      if (owner_->read_pause.count() == 0) return inner_->read(buf, cancel);
      std::this_thread::sleep_for(owner_->read_pause);
      return inner_->read(buf.first(std::min<std::size_t>(buf.size(), 64 << 10)), cancel);
    }

   private:
    std::unique_ptr<fs::ByteReader> inner_;
    OtherLocation* owner_;
    bool said_ = false;
  };

  class Listing final : public fs::DirIterator {
   public:
    Listing(fs::DirIteratorPtr inner, std::vector<std::string> extra)
        : inner_(std::move(inner)), extra_(std::move(extra)) {}
    std::optional<Result<fs::DirItem>> next() override {
      if (auto item = inner_->next()) return item;
      if (extra_.empty()) return std::nullopt;
      fs::DirItem item;
      item.name = extra_.back();
      extra_.pop_back();
      return Result<fs::DirItem>(std::move(item));
    }

   private:
    fs::DirIteratorPtr inner_;
    std::vector<std::string> extra_;
  };
};

}  // namespace tw::transfer::testing
