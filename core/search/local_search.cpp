#include "core/search/local_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/search/matchers.h"
#include "platform/fs.h"

namespace tw::search {

namespace {

using namespace std::chrono_literals;

std::string_view last_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return path;
  const std::string_view name = path.substr(slash + 1);
  return name.empty() ? path : name;
}

std::optional<std::int64_t> unix_millis(const platform::Timestamp& t) {
  if (t.sec < 0) return std::nullopt;
  return t.sec * 1000 + t.nsec / 1'000'000;
}

// One item the walk yields.
struct Item {
  std::string path;
  std::string_view name;
  std::optional<platform::FileStat> stat;
  bool is_dir = false;  // a real folder (not a link)
};

class Walk {
 public:
  Walk(const SearchQuery& query, NameMatchers matchers)
      : query_(query), matchers_(std::move(matchers)), limit_(std::max<std::uint64_t>(query.limit, 1)) {}

  // Starts the threads of the walk over the folders queued so far (or the listed items).
  void start(std::size_t threads, std::vector<std::string> roots, bool list_mode) {
    if (list_mode) {
      list_ = std::move(roots);
    } else {
      for (auto& root : roots) folders_.push_back({std::move(root), 0});
    }
    // Counted before any thread runs, so the walk is never seen as over before it began.
    running_ = active_ = threads;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  // Hands every hit to `sink` until the walk ends or `cancelled` answers yes.
  void drain(const HitSink& sink, const CancelQuery& cancelled) {
    std::unique_lock lock(mu_);
    while (true) {
      hits_ready_.wait_for(lock, 10ms, [&] { return !hits_.empty() || running_ == 0; });
      bool cancel = false;
      while (!hits_.empty() && !cancel) {
        SearchHit hit = std::move(hits_.front());
        hits_.pop_front();
        lock.unlock();
        sink(std::move(hit));
        cancel = cancelled();
        lock.lock();
      }
      if (cancel || cancelled()) {
        request_stop();
        break;
      }
      if (running_ == 0 && hits_.empty()) break;
    }
    lock.unlock();
    for (auto& t : threads_) t.join();
  }

  SearchStats stats() const {
    SearchStats s;
    s.scanned = scanned_.load();
    s.hits = std::min(found_.load(), limit_);
    s.truncated = truncated_.load();
    return s;
  }

 private:
  struct Folder {
    std::string path;
    std::uint64_t depth;
  };

  // With `mu_` held.
  void request_stop() {
    stop_ = true;
    stop_flag_ = true;
    folder_ready_.notify_all();
  }

  void work() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (!list_.empty()) {
        std::string path = std::move(list_.back());
        list_.pop_back();
        lock.unlock();
        visit_listed(path);
        lock.lock();
        continue;
      }
      if (folders_.empty()) {
        if (--active_ == 0) {
          // Nothing queued and nobody listing who could queue more: the walk is over.
          folder_ready_.notify_all();
          break;
        }
        folder_ready_.wait(lock, [&] { return stop_ || !folders_.empty() || active_ == 0; });
        if (stop_ || (folders_.empty() && active_ == 0)) break;
        ++active_;
        continue;
      }
      Folder folder = std::move(folders_.front());
      folders_.pop_front();
      lock.unlock();
      std::vector<Folder> found;
      list_folder(folder, found);
      lock.lock();
      for (auto& f : found) folders_.push_back(std::move(f));
      if (!found.empty()) folder_ready_.notify_all();
    }
    if (--running_ == 0) hits_ready_.notify_all();
  }

  bool stopped() const { return stop_flag_.load(std::memory_order_relaxed); }

  void list_folder(const Folder& folder, std::vector<Folder>& subfolders) {
    const std::uint64_t depth = folder.depth + 1;
    if (query_.max_depth && depth > *query_.max_depth) return;
    auto dir = platform::DirStream::open(folder.path);
    if (!dir) return;  // a folder that cannot be read is left out
    while (!stopped()) {
      auto next = dir->next();
      if (!next || !*next) break;
      platform::DirEntry& e = **next;
      // Hidden items are neither candidates nor entered.
      if (!query_.include_hidden && !e.name.empty() && e.name.front() == '.') continue;
      Item item{join_path(folder.path, e.name), {}, std::move(e.stat), e.is_dir};
      item.name = last_name(item.path);
      visit(item);
      // Mounted file systems below the root are not entered, like links.
      const bool enter = item.is_dir && !(item.stat && item.stat->mount_root) &&
                         (!query_.max_depth || depth < *query_.max_depth);
      if (enter) subfolders.push_back({std::move(item.path), depth});
    }
  }

  // An item of the list is searched as it is; a folder among them is not entered.
  void visit_listed(const std::string& path) {
    auto st = platform::stat_path(path, false);
    if (!st) return;
    Item item{path, {}, *st, st->is_dir()};
    item.name = last_name(item.path);
    visit(item);
  }

  void visit(const Item& item) {
    scanned_.fetch_add(1, std::memory_order_relaxed);
    if (item.is_dir && (!query_.dirs || !query_.content.empty() || query_.min_size ||
                        query_.max_size))
      return;
    const std::string name = utf8_lossy(item.name);
    if (!matchers_.matches(name)) return;
    SearchHit hit;
    hit.is_dir = item.is_dir;
    if (item.stat) {
      hit.size = item.is_dir ? 0 : item.stat->size;
      hit.modified = unix_millis(item.stat->mtime);
    }
    if (!item.is_dir) {
      if (query_.min_size && hit.size < *query_.min_size) return;
      if (query_.max_size && hit.size > *query_.max_size) return;
    }
    if (query_.modified_after && (!hit.modified || *hit.modified < *query_.modified_after)) return;
    if (query_.modified_before && (!hit.modified || *hit.modified > *query_.modified_before))
      return;
    hit.path = utf8_lossy(item.path);
    hit.name = name;
    emit(std::move(hit));
  }

  void emit(SearchHit&& hit) {
    if (found_.fetch_add(1) >= limit_) {
      truncated_ = true;
      std::lock_guard lock(mu_);
      request_stop();
      return;
    }
    std::lock_guard lock(mu_);
    hits_.push_back(std::move(hit));
    hits_ready_.notify_one();
  }

  const SearchQuery& query_;
  const NameMatchers matchers_;
  const std::uint64_t limit_;

  std::atomic<std::uint64_t> scanned_{0};
  std::atomic<std::uint64_t> found_{0};
  std::atomic<bool> truncated_{false};
  std::atomic<bool> stop_flag_{false};

  std::mutex mu_;  // guards everything below
  std::condition_variable folder_ready_;
  std::condition_variable hits_ready_;
  std::deque<Folder> folders_;
  std::vector<std::string> list_;
  std::deque<SearchHit> hits_;
  std::size_t active_ = 0;   // threads not waiting for a folder
  std::size_t running_ = 0;  // threads started and not ended
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<SearchStats> local_search(const SearchQuery& query, const HitSink& sink,
                                 const CancelQuery& cancelled, std::size_t threads) {
  auto matchers = TW_TRY(NameMatchers::build(query));
  if (!query.content.empty()) return fail(std::string(kContentNotBuiltText));
  if (query.respect_gitignore) return fail(std::string(kIgnoreFilesNotBuiltText));
  if (query.only_files && query.only_files->empty()) return SearchStats{};
  std::vector<std::string> roots;
  if (query.only_files) {
    roots = *query.only_files;
  } else {
    // A root that cannot be listed is the search's failure, not an empty result.
    TW_TRY(platform::DirStream::open(query.root));
    roots.push_back(query.root);
  }
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  Walk walk(query, std::move(matchers));
  walk.start(threads, std::move(roots), query.only_files.has_value());
  walk.drain(sink, cancelled);
  return walk.stats();
}

}  // namespace tw::search
