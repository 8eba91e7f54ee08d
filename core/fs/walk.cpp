#include "core/fs/walk.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tw::fs {

namespace {

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

WalkKind kind_of(const ItemMeta& meta) {
  if (meta.is_symlink) return WalkKind::Link;
  if (meta.is_dir) return WalkKind::Folder;
  return WalkKind::File;
}

// --- any backend, through read_dir ---------------------------------------------------------

class ListingReader final : public WalkFolderReader {
 public:
  explicit ListingReader(DirIteratorPtr it) : it_(std::move(it)) {}

  std::optional<Result<void>> next(WalkItem& item, WalkErrorStage& stage) override {
    auto step = it_->next();
    if (!step) return std::nullopt;
    if (!*step) {
      stage = WalkErrorStage::Read;
      return Result<void>(std::unexpected(std::move(step->error())));
    }
    DirItem& d = **step;
    item.path.append(d.name);
    item.meta = std::move(d.meta);
    item.kind = kind_of(item.meta);
    return Result<void>();
  }

 private:
  DirIteratorPtr it_;
};

class ListingSource final : public WalkSource {
 public:
  ListingSource(FileBackend& backend, CancelToken cancel)
      : backend_(backend), cancel_(std::move(cancel)) {}

  Result<WalkFolderReaderPtr> open_root(std::string_view path) override { return open(path); }
  Result<WalkFolderReaderPtr> open_folder(const WalkItem& item) override { return open(item.path); }

 private:
  Result<WalkFolderReaderPtr> open(std::string_view path) {
    auto it = TW_TRY(backend_.read_dir(path, cancel_));
    return std::make_unique<ListingReader>(std::move(it));
  }

  FileBackend& backend_;
  CancelToken cancel_;
};

// --- the walk ------------------------------------------------------------------------------

// What both the sequential and the parallel walk share: the options, the prefix of every item's
// relative path, and the end state.
class WalkCore {
 public:
  WalkCore(WalkSource& source, std::string_view root, const WalkOptions& options,
           const TreeVisitor& visit, const CancelToken& cancel)
      : source_(source),
        root_(root),
        options_(options),
        visit_(visit),
        cancel_(cancel),
        relative_at_(join_walk_path(root, "").size()) {}

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // True when the walk goes on after the error.
  bool error(std::string path, Error e, WalkErrorStage stage) {
    if (is_cancelled(e)) {
      cancelled_ = true;
      stop_ = true;
      return false;
    }
    if (options_.errors == WalkOptions::Errors::Stop) {
      std::lock_guard lock(failure_mu_);
      if (!failure_) failure_ = std::move(e);
      stop_ = true;
      return false;
    }
    if (options_.on_error && !options_.on_error(WalkError{std::move(path), std::move(e), stage})) {
      stop_ = true;
      return false;
    }
    return true;
  }

  // The item to fill for the next entry of the folder `folder` (at `depth`).
  WalkItem item_in(const std::string& folder, std::uint32_t depth, OpenFolderRef parent) const {
    WalkItem item;
    item.path = join_walk_path(folder, "");
    item.name_at = item.path.size();
    item.relative_at = std::min(relative_at_, item.name_at);
    item.depth = depth;
    item.parent = std::move(parent);
    return item;
  }

  // Makes an item filled for one entry of a folder ready for the next entry of the same folder.
  static void clear_entry(WalkItem& item) {
    item.path.resize(item.name_at);
    item.kind = WalkKind::File;
    item.meta = ItemMeta{};
    item.identity.reset();
  }

  // Reads one entry of `reader`: false at the end of the folder (or when it cannot be read on).
  // `item` is filled when `ready` is set.
  bool read(WalkFolderReader& reader, const std::string& folder, WalkItem& item, bool& ready) {
    ready = false;
    if (cancel_.cancelled()) {
      cancelled_ = true;
      stop_ = true;
      return false;
    }
    WalkErrorStage stage = WalkErrorStage::Item;
    auto step = reader.next(item, stage);
    if (!step) return false;
    if (!*step) {
      if (stage == WalkErrorStage::Item) {
        std::string path = item.path;
        return error(std::move(path), std::move(step->error()), stage);
      }
      error(folder, std::move(step->error()), stage);
      return false;
    }
    if (!options_.include_hidden && is_hidden_name(item.name())) return true;
    ready = true;
    return true;
  }

  // Visits a folder (pre-order) or any other item; true when a folder is to be entered.
  bool visit_and_enter(const WalkItem& item) {
    const bool enterable =
        item.kind == WalkKind::Folder && (!options_.max_depth || item.depth < *options_.max_depth);
    if (item.kind == WalkKind::Folder && options_.order == WalkOrder::Post) {
      if (enterable) return true;
      // A folder that is not entered has no contents to wait for.
      visit_after(item);
      return false;
    }
    const WalkAction action = visit_(item);
    if (!act(action) || action == WalkAction::SkipFolder) return false;
    if (item.kind != WalkKind::Folder) return false;
    if (enterable) return true;
    if (options_.order == WalkOrder::PreAndPost) visit_after(item);
    return false;
  }

  // The visit of a folder after its contents (in a breadth-first walk: after its own items).
  // False once the visitor stopped the walk.
  bool visit_after(const WalkItem& folder) {
    WalkItem after = folder;
    after.after_contents = true;
    return act(visit_(after));
  }

  // True (and the walk stopped) once the token is raised.
  bool cancelled_now() {
    if (!cancel_.cancelled()) return false;
    cancelled_ = true;
    stop_ = true;
    return true;
  }

  // False once the visitor stopped the walk.
  bool act(WalkAction action) {
    if (action == WalkAction::Stop) {
      stop_ = true;
      return false;
    }
    return true;
  }

  Result<WalkFolderReaderPtr> open_folder(const WalkItem& item) {
    if (options_.before_opening_folder) options_.before_opening_folder(item.path);
    auto reader = source_.open_folder(item);
    if (!reader) {
      error(item.path, std::move(reader.error()), WalkErrorStage::Open);
      return std::unexpected(Error());
    }
    return reader;
  }

  Result<void> result() {
    if (cancelled_ || cancel_.cancelled()) return std::unexpected(cancelled_error());
    std::lock_guard lock(failure_mu_);
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

  WalkSource& source_;
  const std::string root_;
  const WalkOptions& options_;
  const TreeVisitor& visit_;
  const CancelToken& cancel_;
  const std::size_t relative_at_;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex failure_mu_;
  std::optional<Error> failure_;
};

// Depth first on the calling thread, one open folder per level.
Result<void> walk_sequential(WalkCore& core, WalkFolderReaderPtr root) {
  struct Frame {
    WalkFolderReaderPtr reader;
    WalkItem folder;  // the folder's own item (none for the root)
  };
  std::vector<Frame> stack;
  {
    WalkItem root_item;
    root_item.path = core.root_;
    stack.push_back({std::move(root), std::move(root_item)});
  }
  while (!stack.empty() && !core.stopped()) {
    Frame& top = stack.back();
    WalkItem item = core.item_in(top.folder.path, static_cast<std::uint32_t>(stack.size()),
                                 top.reader->folder());
    bool ready = false;
    if (!core.read(*top.reader, top.folder.path, item, ready)) {
      if (core.stopped()) break;
      Frame done = std::move(stack.back());
      stack.pop_back();
      done.reader.reset();
      const bool after =
          core.options_.order == WalkOrder::Post || core.options_.order == WalkOrder::PreAndPost;
      if (after && !stack.empty() && !core.visit_after(done.folder)) break;
      continue;
    }
    if (!ready) continue;
    if (!core.visit_and_enter(item)) continue;
    // A folder that cannot be opened gets no post-order visit: nothing below it was seen. In a
    // walk that visited it before, it is visited after too, so the two visits always pair.
    auto reader = core.open_folder(item);
    if (!reader) {
      if (core.stopped()) break;
      if (core.options_.order == WalkOrder::PreAndPost && !core.visit_after(item)) break;
      continue;
    }
    stack.push_back({std::move(*reader), std::move(item)});
  }
  return core.result();
}

// Level by level on the calling thread: one folder read whole at a time, its items arranged and
// cut, then visited; the folders among them wait in a queue (each holding the folder it was
// found in, which the backend opens it through).
Result<void> walk_breadth(WalkCore& core, WalkFolderReaderPtr root) {
  const WalkOptions::Breadth& shape = core.options_.breadth;
  WalkItem folder;
  folder.path = core.root_;
  folder.relative_at = folder.path.size();
  WalkFolderReaderPtr reader = std::move(root);
  std::deque<WalkItem> waiting;
  std::vector<WalkItem> items;
  while (reader) {
    items.clear();
    const std::uint32_t depth = folder.depth + 1;
    const OpenFolderRef parent = reader->folder();
    while (!core.stopped() && items.size() < shape.read_limit) {
      WalkItem item = core.item_in(folder.path, depth, parent);
      bool ready = false;
      if (!core.read(*reader, folder.path, item, ready)) break;
      if (ready) items.push_back(std::move(item));
    }
    reader.reset();
    if (core.stopped()) break;
    if (shape.arrange) shape.arrange(items);
    const std::size_t limit = shape.limit ? shape.limit(folder) : SIZE_MAX;
    if (items.size() > limit) {
      if (shape.on_left_out) shape.on_left_out(folder, items.size() - limit);
      items.resize(limit);
    }
    for (WalkItem& item : items) {
      if (core.stopped() || core.cancelled_now()) break;
      if (core.visit_and_enter(item)) waiting.push_back(std::move(item));
    }
    if (core.stopped() || (folder.depth > 0 && !core.visit_after(folder))) break;
    while (!waiting.empty() && !core.stopped()) {
      folder = std::move(waiting.front());
      waiting.pop_front();
      auto opened = core.open_folder(folder);
      if (opened) {
        reader = std::move(*opened);
        break;
      }
      if (core.stopped() || !core.visit_after(folder)) break;
    }
  }
  return core.result();
}

// Pre-order on several workers sharing one stack of folders to list.
class ParallelWalk {
 public:
  ParallelWalk(WalkCore& core, unsigned workers) : core_(core), max_workers_(workers) {}

  Result<void> run(WalkFolderReaderPtr root) {
    {
      WalkItem root_item;
      root_item.path = core_.root_;
      root_item.relative_at = root_item.path.size();
      queue_.push_back({std::move(root_item), std::move(root)});
    }
    work(false);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    return core_.result();
  }

 private:
  struct Pending {
    WalkItem folder;
    WalkFolderReaderPtr reader;  // the root only: opened already
  };

  void work(bool extra) {
    std::vector<WalkItem> found;
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return core_.stopped() || !queue_.empty() || busy_ == 0; });
      if (core_.stopped() || queue_.empty()) break;
      // The folder found last first: the walk goes depth first in tendency, so it holds open
      // about one folder per level of the tree (each stays open while folders found in it
      // wait), never a whole level of it.
      Pending next = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();
      found.clear();
      list(next, found);
      lock.lock();
      // The queue is taken from its back: pushed backwards, the first found is listed first.
      if (core_.options_.found_in_order && max_workers_ <= 1) {
        for (auto f = found.rbegin(); f != found.rend(); ++f)
          if (f->enter) queue_.push_back({std::move(*f), nullptr});
      } else {
        for (auto& f : found)
          if (f.enter) queue_.push_back({std::move(f), nullptr});
      }
      --busy_;
      if (!queue_.empty()) start_workers();
      cv_.notify_all();
      if (extra && core_.options_.slots && !core_.options_.slots->keep()) break;
    }
    cv_.notify_all();
    if (extra) --running_;
    lock.unlock();
    if (extra && core_.options_.slots) core_.options_.slots->give_back();
  }

  // With `mu_` held: one more worker per waiting folder, while the options and the slots allow.
  void start_workers() {
    WorkerSlots* slots = core_.options_.slots;
    while (!closed_ && !core_.stopped() && running_ + 1 < max_workers_ &&
           queue_.size() > idle_waiting()) {
      if (slots && !slots->try_take()) return;
      try {
        threads_.emplace_back([this] { work(true); });
        ++running_;
      } catch (const std::system_error&) {
        // No thread to be had: the workers running carry on alone.
        if (slots) slots->give_back();
        return;
      }
    }
  }

  // Workers that run and list nothing (they wait for the queue).
  std::size_t idle_waiting() const { return running_ + 1 - busy_; }

  void list(Pending& p, std::vector<WalkItem>& found) {
    WalkFolderReaderPtr reader = std::move(p.reader);
    if (!reader) {
      auto opened = core_.open_folder(p.folder);
      if (!opened) {
        listed(p.folder, found);
        return;
      }
      reader = std::move(*opened);
    }
    const std::uint32_t depth = p.folder.depth + 1;
    // One item filled for entry after entry: its path keeps the folder's part and its buffer.
    WalkItem item = core_.item_in(p.folder.path, depth, reader->folder());
    while (!core_.stopped()) {
      WalkCore::clear_entry(item);
      bool ready = false;
      if (!core_.read(*reader, p.folder.path, item, ready)) break;
      if (!ready) continue;
      if (core_.visit_and_enter(item)) found.push_back(item);
    }
    reader.reset();
    listed(p.folder, found);
  }

  void listed(const WalkItem& folder, std::vector<WalkItem>& found) {
    if (core_.options_.on_folder_listed) core_.options_.on_folder_listed(folder, found);
  }

  WalkCore& core_;
  const unsigned max_workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
  std::size_t busy_ = 0;     // workers listing a folder
  std::size_t running_ = 0;  // extra workers started and not ended
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string join_walk_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out.push_back('/');
  out.append(name);
  return out;
}

std::unique_ptr<WalkSource> listing_walk_source(FileBackend& backend, const CancelToken& cancel) {
  return std::make_unique<ListingSource>(backend, cancel);
}

Result<void> walk_with(WalkSource& source, std::string_view root, const WalkOptions& options,
                       const TreeVisitor& visit, const CancelToken& cancel) {
  if (cancel.cancelled()) return std::unexpected(cancelled_error());
  auto reader = TW_TRY(source.open_root(root));
  if (options.max_depth == 0u) return {};
  WalkCore core(source, root, options, visit, cancel);
  if (options.order == WalkOrder::Breadth) return walk_breadth(core, std::move(reader));
  if (options.order != WalkOrder::Pre || (options.workers <= 1 && !options.on_folder_listed))
    return walk_sequential(core, std::move(reader));
  ParallelWalk parallel(core, options.workers);
  return parallel.run(std::move(reader));
}

Result<void> walk(FileBackend& backend, std::string_view root, const WalkOptions& options,
                  const TreeVisitor& visit, const CancelToken& cancel) {
  std::unique_ptr<WalkSource> source;
  if (auto* own = dynamic_cast<TreeWalkBackend*>(&backend))
    source = own->walk_source(options, cancel);
  else
    source = listing_walk_source(backend, cancel);
  return walk_with(*source, root, options, visit, cancel);
}

Result<void> walk(const ResolvedPath& root, const WalkOptions& options, const TreeVisitor& visit,
                  const CancelToken& cancel) {
  if (!root.backend) return fail("no backend to walk");
  return walk(*root.backend, root.path, options, visit, cancel);
}

}  // namespace tw::fs
