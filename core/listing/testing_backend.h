#pragma once
// Test support: a `FileBackend` held in memory, standing in for a remote server. Items are
// described by path; folders list the items (or item errors) they were given, in that order.
// A listing can be held at its start until the test lets it go, to stage races.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/backend.h"

namespace tw::listing::testing {

class MemoryBackend : public fs::FileBackend {
 public:
  static fs::ItemMeta folder() {
    fs::ItemMeta m;
    m.is_dir = true;
    return m;
  }
  static fs::ItemMeta file(std::uint64_t size, std::optional<fs::FileTime> modified = {}) {
    fs::ItemMeta m;
    m.size = size;
    m.size_known = true;
    m.modified = modified;
    return m;
  }
  static fs::ItemMeta link() {
    fs::ItemMeta m;
    m.is_symlink = true;
    return m;
  }

  // `path` described without following links; `target` what a followed link describes.
  void put(const std::string& path, fs::ItemMeta meta, std::optional<fs::ItemMeta> target = {}) {
    std::lock_guard lock(mu_);
    items_[path] = {meta, target};
  }
  // `put`, and one step of the listing of its parent folder that names it.
  void put_listed(const std::string& path, fs::ItemMeta meta) {
    put(path, meta);
    const auto slash = path.rfind('/');
    list_item(path.substr(0, slash), path.substr(slash + 1));
  }
  // One step of the listing of `folder`: an item (described by `put`) or an error.
  void list_item(const std::string& folder, const std::string& name) {
    std::lock_guard lock(mu_);
    listings_[folder].push_back(name);
  }
  void list_error(const std::string& folder, Error error) {
    std::lock_guard lock(mu_);
    listings_[folder].push_back(std::move(error));
  }
  // Listings wait at their start until `release` (used to overlap two listings).
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // True once a listing is waiting at its start.
  bool waiting() {
    std::lock_guard lock(mu_);
    return waiting_ > 0;
  }
  std::vector<std::string> renamed() {
    std::lock_guard lock(mu_);
    return renames_;
  }
  std::vector<std::string> made() {
    std::lock_guard lock(mu_);
    return made_;
  }

  fs::BackendCaps capabilities() const override { return {}; }

  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
    auto it = listings_.find(std::string(path));
    std::vector<Result<fs::DirItem>> steps;
    if (it != listings_.end()) {
      for (const auto& step : it->second) {
        if (auto* name = std::get_if<std::string>(&step)) {
          std::string full = std::string(path) + (path.ends_with('/') ? "" : "/") + *name;
          steps.push_back(fs::DirItem{*name, items_.at(full).meta});
        } else {
          steps.push_back(std::unexpected(std::get<Error>(step)));
        }
      }
    }
    return fs::cancellable(std::make_unique<Steps>(std::move(steps)), cancel);
  }

  Result<fs::ItemMeta> stat(std::string_view path, bool follow_links,
                            const CancelToken& cancel) override {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::string(path));
    if (it == items_.end()) {
      if (auto f = failures_.find(std::string(path)); f != failures_.end()) return fail(f->second);
      return fail("not found", std::string(io_kind::kNotFound));
    }
    if (follow_links && it->second.meta.is_symlink) {
      if (!it->second.target) return fail("dangling", std::string(io_kind::kNotFound));
      return *it->second.target;
    }
    return it->second.meta;
  }
  // Describing `path` fails with `error`.
  void stat_fails(const std::string& path, Error error) {
    std::lock_guard lock(mu_);
    failures_[path] = std::move(error);
  }

  Result<fs::ItemStamp> version_stamp(std::string_view, const CancelToken&) override {
    return unsupported();
  }
  Result<fs::OpenedFile> open_read(std::string_view, std::uint64_t,
                                   const CancelToken& cancel) override {
    return unsupported();
  }
  Result<fs::BackendWriterPtr> create_write(std::string_view, bool,
                                            const CancelToken& cancel) override {
    return unsupported();
  }
  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    std::lock_guard lock(mu_);
    made_.emplace_back(path);
    items_[std::string(path)] = {folder(), {}};
    return {};
  }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return unsupported(); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return unsupported(); }
  Result<void> rename(std::string_view from, std::string_view to, fs::RenameMode,
                      const CancelToken& cancel) override {
    std::lock_guard lock(mu_);
    renames_.push_back(std::string(from) + " -> " + std::string(to));
    return {};
  }
  Result<void> set_modified(std::string_view, fs::FileTime, const CancelToken&) override {
    return unsupported();
  }

 private:
  static std::unexpected<Error> unsupported() {
    return fail("unsupported", std::string(io_kind::kUnsupported));
  }

  class Steps : public fs::DirIterator {
   public:
    explicit Steps(std::vector<Result<fs::DirItem>> steps) : steps_(std::move(steps)) {}
    std::optional<Result<fs::DirItem>> next() override {
      if (at_ == steps_.size()) return std::nullopt;
      return steps_[at_++];
    }

   private:
    std::vector<Result<fs::DirItem>> steps_;
    std::size_t at_ = 0;
  };

  struct Item {
    fs::ItemMeta meta;
    std::optional<fs::ItemMeta> target;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::map<std::string, Item> items_;
  std::map<std::string, Error> failures_;
  std::map<std::string, std::vector<std::variant<std::string, Error>>> listings_;
  std::vector<std::string> renames_, made_;
};

// Hands out one shared MemoryBackend for every connection target of a scheme.
class MemoryResolver : public fs::BackendResolver {
 public:
  explicit MemoryResolver(std::shared_ptr<MemoryBackend> backend) : backend_(std::move(backend)) {}
  Result<fs::FileBackendPtr> open(const vpath::RemoteKey&, fs::OpContext&) override {
    return backend_;
  }

 private:
  std::shared_ptr<MemoryBackend> backend_;
};

}  // namespace tw::listing::testing
