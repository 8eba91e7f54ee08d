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
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/search/content.h"
#include "core/search/ignore.h"
#include "core/search/item_filter.h"
#include "core/search/matchers.h"
#include "platform/fs.h"

namespace tw::search {

namespace {

using namespace std::chrono_literals;

// The name a listed item is matched by: its last name, or the whole text when that is empty
// (the root, or a folder given with a closing '/').
std::string_view listed_item_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return path;
  const std::string_view name = path.substr(slash + 1);
  return name.empty() ? path : name;
}

std::optional<std::int64_t> stat_millis(const platform::Timestamp& t) {
  if (t.sec < 0) return std::nullopt;
  return t.sec * 1000 + t.nsec / 1'000'000;
}

// The items the walk yields; a search item of the list is described the same way.
struct Item {
  std::string_view path;
  std::string_view name;
  bool is_dir = false;   // a real folder (not a link); a mount point counts as one
  bool regular = false;  // a regular file: the only kind whose content is searched
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};

// What each walk thread keeps from file to file.
struct Worker {
  std::vector<LineMatch> pending;
  std::string buffer;
};

// The filter of the search, called by every walk worker; the hits wait for the caller's thread.
class Filter {
 public:
  Filter(const SearchQuery& query, NameMatchers matchers, std::optional<ContentMatcher> content)
      : query_(query),
        matchers_(std::move(matchers)),
        content_(std::move(content)),
        limit_(std::max<std::uint64_t>(query.limit, 1)) {}

  // False once the limit is passed or the search stopped: the walk may stop.
  bool visit(const Item& item) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    scanned_.fetch_add(1, std::memory_order_relaxed);
    std::optional<SearchHit> found =
        filter_item(query_, matchers_, content_.has_value(),
                    ItemFacts{item.name, item.is_dir, item.size, true, item.modified});
    if (!found) return true;
    SearchHit hit = std::move(*found);
    hit.path = utf8_lossy(item.path);
    if (!content_) return emit(std::move(hit));
    if (!item.regular) return true;
    thread_local Worker worker;
    worker.pending.clear();
    const FileSearchFlags flags = search_file_content(item.path, *content_, query_.skip_binary,
                                                      stop_, worker.buffer, worker.pending);
    if (flags.skipped_binary) skipped_binary_.fetch_add(1, std::memory_order_relaxed);
    if (flags.legacy_truncated) legacy_truncated_.fetch_add(1, std::memory_order_relaxed);
    for (LineMatch& match : worker.pending) {
      SearchHit line_hit = hit;
      line_hit.line = match.line;
      line_hit.snippet = std::move(match.snippet);
      if (!emit(std::move(line_hit))) return false;
    }
    return !stop_.load(std::memory_order_relaxed);
  }

  // Ends the walk's work: the limit was reached or the search was cancelled.
  void stop() { stop_ = true; }

  // The walk has ended.
  void finish() {
    std::lock_guard lock(mu_);
    done_ = true;
    hits_ready_.notify_one();
  }

  // Hands every hit to `sink` until the walk ends or `cancel` is raised (then `stop`).
  void drain(const HitSink& sink, const CancelToken& cancel, const std::function<void()>& stop) {
    std::unique_lock lock(mu_);
    while (true) {
      cancel.wait(hits_ready_, lock, [&] { return !hits_.empty() || done_; });
      while (!hits_.empty() && !cancel.cancelled()) {
        SearchHit hit = std::move(hits_.front());
        hits_.pop_front();
        lock.unlock();
        sink(std::move(hit));
        lock.lock();
      }
      if (cancel.cancelled()) {
        stop();
        break;
      }
      if (done_ && hits_.empty()) break;
    }
  }

  SearchStats stats() const {
    SearchStats s;
    s.scanned = scanned_.load();
    s.hits = std::min(found_.load(), limit_);
    s.truncated = truncated_.load();
    s.skipped_binary = skipped_binary_.load();
    s.legacy_truncated = legacy_truncated_.load();
    return s;
  }

 private:
  // Hands a hit to the caller's thread; false once the limit is passed.
  bool emit(SearchHit&& hit) {
    if (found_.fetch_add(1) >= limit_) {
      truncated_ = true;
      stop_ = true;
      return false;
    }
    std::lock_guard lock(mu_);
    hits_.push_back(std::move(hit));
    hits_ready_.notify_one();
    return true;
  }

  const SearchQuery& query_;
  const NameMatchers matchers_;
  const std::optional<ContentMatcher> content_;
  const std::uint64_t limit_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> scanned_{0};
  std::atomic<std::uint64_t> found_{0};
  std::atomic<bool> truncated_{false};
  std::atomic<std::uint64_t> skipped_binary_{0};
  std::atomic<std::uint64_t> legacy_truncated_{0};

  std::mutex mu_;
  std::condition_variable_any hits_ready_;
  std::deque<SearchHit> hits_;
  bool done_ = false;
};

// An item of the list is searched as it is; a folder among them is not entered.
void visit_listed(Filter& filter, const std::vector<std::string>& paths,
                  const std::atomic<bool>& stop) {
  for (const std::string& path : paths) {
    if (stop.load()) return;
    auto st = platform::stat_path(path, false);
    if (!st) continue;
    Item item{path,     listed_item_name(path), st->is_dir(), st->is_regular(),
              st->size, stat_millis(st->mtime)};
    if (!filter.visit(item)) return;
  }
}

}  // namespace

Result<SearchStats> local_search(const SearchQuery& query, const HitSink& sink,
                                 const CancelToken& cancel, std::size_t threads,
                                 fs::WorkerSlots* slots) {
  auto matchers = TW_TRY(NameMatchers::build(query));
  auto content = TW_TRY(ContentMatcher::build(query));
  if (query.only_files && query.only_files->empty()) return SearchStats{};
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);

  Filter filter(query, std::move(matchers), std::move(content));
  // Listed items are searched as they are; only a walk reads ignore files.
  std::optional<IgnoreTree> ignore;
  if (query.respect_gitignore && !query.only_files)
    ignore.emplace(query.root, IgnoreTree::local_reader(), IgnoreTree::local_repository_test());
  CancelSource stop_walk;
  std::atomic<bool> stop_list{false};
  Result<void> walked;
  // The walk runs beside the calling thread, which passes the hits on and watches `cancel`.
  std::thread walker([&] {
    if (query.only_files) {
      visit_listed(filter, *query.only_files, stop_list);
    } else {
      fs::WalkOptions options;
      options.include_hidden = query.include_hidden;
      options.max_depth = query.max_depth
                              ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(*query.max_depth, UINT32_MAX)))
                              : std::nullopt;
      options.follow_root_link = true;
      options.workers = static_cast<unsigned>(threads);
      options.slots = slots;
      // Items that cannot be read are left out.
      options.on_error = [](const fs::WalkError&) { return true; };
      walked = fs::walk(
          {fs::make_local_backend(), query.root}, options,
          [&](const fs::WalkItem& w) {
            if (ignore) {
              const bool folder = w.kind == fs::WalkKind::Folder;
              if (ignore->ignored(w.path, folder || w.kind == fs::WalkKind::MountPoint))
                return folder ? fs::WalkAction::SkipFolder : fs::WalkAction::Continue;
              if (folder) ignore->enter(w.path);
            }
            std::optional<std::int64_t> modified = unix_millis(w.meta.modified);
            std::uint64_t size = w.meta.size;
            if (w.kind == fs::WalkKind::Link) {
              // A link is an item of its own, with its own size (the length of its target).
              if (auto st = platform::stat_path(w.path, false)) size = st->size;
            }
            const bool is_dir =
                w.kind == fs::WalkKind::Folder || w.kind == fs::WalkKind::MountPoint;
            Item item{w.path, w.name(), is_dir, w.kind == fs::WalkKind::File, size, modified};
            return filter.visit(item) ? fs::WalkAction::Continue : fs::WalkAction::Stop;
          },
          stop_walk.token());
    }
    filter.finish();
  });
  filter.drain(sink, cancel, [&] {
    filter.stop();
    stop_list = true;
    stop_walk.cancel();
  });
  walker.join();
  // A root that cannot be listed is the search's failure, not an empty result.
  if (!walked && !is_cancelled(walked.error())) return std::unexpected(std::move(walked.error()));
  return filter.stats();
}

}  // namespace tw::search
