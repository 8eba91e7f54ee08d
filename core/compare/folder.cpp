#include "core/compare/folder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "core/compare/binary.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::compare {

struct CompareBuffers {
  std::unique_ptr<char[]> left = std::make_unique<char[]>(kCompareChunk);
  std::unique_ptr<char[]> right = std::make_unique<char[]>(kCompareChunk);
};

namespace {

constexpr std::int64_t kFiletimeEpoch = 116444736000000000;

std::optional<std::int64_t> millis_of(const std::optional<platform::FileTime>& ft) {
  if (!ft) return std::nullopt;
  const bool before = *ft < kFiletimeEpoch;
  const std::uint64_t d = before ? static_cast<std::uint64_t>(kFiletimeEpoch - *ft)
                                 : static_cast<std::uint64_t>(*ft - kFiletimeEpoch);
  const auto ms = static_cast<std::int64_t>((d / 10'000'000) * 1000 + (d % 10'000'000) / 10'000);
  return before ? -ms : ms;
}

std::string join(std::string_view root, std::string_view rel) {
  std::string out(root);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

std::vector<char32_t> lower_scalars(std::string_view text) {
  const std::string lower = vpath::unicode_lower(text);
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < lower.size();) out.push_back(utf8_next(lower, pos));
  return out;
}

struct SizeTime {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  bool operator==(const SizeTime&) const = default;
};

// Size and time of the item itself: a link at the path is not followed.
Result<SizeTime> read_size_and_mtime(std::string_view path) {
  const auto st = TW_TRY(platform::stat_path(path, false));
  return SizeTime{st.size, millis_since_epoch(st.mtime.sec, st.mtime.nsec)};
}

// Reads until `want` bytes (at most 1 MiB) are in the buffer or the file ends.
Result<std::size_t> read_up_to_1mib(platform::File& file, char* buf, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const auto n = TW_TRY(file.read(std::span<char>(buf + got, want - got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::string key_list_entry(std::string_view text) { return compare_key(text); }

}  // namespace

std::string compare_key(std::string_view rel) { return vpath::unicode_lower(rel); }

bool name_matches_pattern(std::string_view pattern_text, std::string_view name_text) {
  const auto p = lower_scalars(pattern_text);
  const auto n = lower_scalars(name_text);
  std::size_t pi = 0, ni = 0;
  std::optional<std::size_t> star;
  std::size_t star_name = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_name = ni;
    } else if (star) {
      pi = *star + 1;
      ni = ++star_name;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::optional<SideScan> scan_compare_side(std::string_view root,
                                          const std::vector<std::string>& exclude,
                                          const CancelToken& cancel) {
  std::vector<std::string> masks;
  for (const auto& m : exclude) {
    const auto trimmed = trim_white_space(m);
    if (!trimmed.empty()) masks.emplace_back(trimmed);
  }
  SideScan scan;
  bool cancelled = false;
  auto record_error = [&](std::string_view path, const Error& error) {
    const std::string rel = relative_text(root, path);
    const std::string shown = rel.empty() ? utf8_lossy(root) : rel;
    const std::string walker =
        path.empty() ? error.message
                     : "IO error for operation on " + utf8_lossy(path) + ": " + error.message;
    scan.issues.push_back(shown + ": " + walker);
    if (!rel.empty()) scan.unreadable.push_back(key_list_entry(rel));
  };

  fs::WalkOptions options;
  options.include_hidden = true;
  options.on_error = [&](const fs::WalkError& e) {
    if (cancel.cancelled()) {
      cancelled = true;
      return false;
    }
    record_error(e.path, e.error);
    return true;
  };
  const auto walked = fs::walk(
      {fs::make_local_backend(), std::string(root)}, options,
      [&](const fs::WalkItem& item) {
        if (cancel.cancelled()) {
          cancelled = true;
          return fs::WalkAction::Stop;
        }
        const auto name = item.name().empty() ? std::string_view(item.path) : item.name();
        for (const auto& mask : masks)
          if (name_matches_pattern(mask, name)) return fs::WalkAction::SkipFolder;
        ScanEntry entry;
        entry.rel = utf8_lossy(item.relative_path());
        entry.modified = millis_of(item.meta.modified);
        switch (item.kind) {
          case fs::WalkKind::File:
            entry.kind = SideKind::File;
            entry.size = item.meta.size;
            break;
          case fs::WalkKind::Folder:
            entry.kind = SideKind::Dir;
            break;
          // A folder of another mounted file system is not entered, like a link.
          case fs::WalkKind::Link:
          case fs::WalkKind::MountPoint:
            entry.kind = SideKind::Link;
            break;
          case fs::WalkKind::Other:
            entry.kind = SideKind::Other;
            break;
        }
        std::string key = compare_key(entry.rel);
        if (scan.entries.contains(key))
          scan.ambiguous.insert(std::move(key));
        else
          scan.entries.emplace(std::move(key), std::move(entry));
        return fs::WalkAction::Continue;
      },
      cancel);
  if (cancelled || cancel.cancelled()) return std::nullopt;
  // The root itself could not be listed.
  if (!walked) {
    record_error("", walked.error());
    scan.root_unreadable = true;
  }
  return scan;
}

Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelToken& cancel) {
  CompareBuffers buffers;
  return compare_pair_contents(left, right, cancel, buffers);
}

Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelToken& cancel, CompareBuffers& buffers) {
  // The opens come first and their own metadata stands for the first look at both files (a link
  // put in place of either file since the walk is refused, not followed); only when an open fails
  // are the paths looked at, so the failure is named as the first look would name it.
  auto lf = platform::open_read_no_wait(left, false);
  auto rf = lf ? platform::open_read_no_wait(right, false) : Result<platform::OpenedFile>();
  if (!lf || !rf) {
    const auto l0 = read_size_and_mtime(left);
    const auto r0 = read_size_and_mtime(right);
    if (!l0) return fail("左邊無法讀取:" + l0.error().message);
    if (!r0) return fail("右邊無法讀取:" + r0.error().message);
    if (l0->size != r0->size) return fail(std::string("檔案大小在比較前已改變"));
    if (!lf) return fail("左邊無法開啟:" + lf.error().message);
    return fail("右邊無法開啟:" + rf.error().message);
  }
  auto first_look = [](const platform::FileStat& st) {
    return SizeTime{st.size, millis_since_epoch(st.mtime.sec, st.mtime.nsec)};
  };
  const SizeTime l0 = first_look(lf->stat), r0 = first_look(rf->stat);
  if (l0.size != r0.size) return fail(std::string("檔案大小在比較前已改變"));

  bool different = false;
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.cancelled()) return PairOutcome::Cancelled;
    // No more than the size asks for: a file that grows meanwhile fails the closing check.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kCompareChunk, l0.size - std::min(total, l0.size)));
    const auto a = read_up_to_1mib(lf->file, buffers.left.get(), want);
    if (!a) return fail("左邊讀取失敗:" + a.error().message);
    const auto b = read_up_to_1mib(rf->file, buffers.right.get(), want);
    if (!b) return fail("右邊讀取失敗:" + b.error().message);
    total += *a;
    if (*a != *b || std::memcmp(buffers.left.get(), buffers.right.get(), *a) != 0) {
      different = true;
      break;
    }
    // A short count is the end of both files: the next reads would give 0 on both sides.
    if (*a < kCompareChunk) break;
  }

  // The closing look is at the two open files: what was read is what is judged, and a write
  // to either while it was read shows in its size or time.
  const auto l1 = lf->file.stat();
  const auto r1 = rf->file.stat();
  if (!l1 || !r1 || first_look(*l1) != l0 || first_look(*r1) != r0)
    return fail(std::string("檔案在比較期間被修改或無法再讀取"));
  if (different) return PairOutcome::Different;
  if (total == l0.size) return PairOutcome::Equal;
  return fail(std::string("實際讀到的大小與清單不符(檔案可能在比較期間改變)"));
}

namespace {

// Compares the contents of the pairs ahead of the classification on a few threads of its own,
// each with its own buffers; the classification takes the outcomes one by one in key order, so
// its rows, progress and cancel stay as they are with one thread. With one worker the pairs are
// compared as they are taken, on the calling thread.
class ContentAhead {
 public:
  struct Pair {
    std::string left, right;
  };

  ContentAhead(std::vector<Pair> pairs, unsigned workers, const CancelToken& cancel)
      : pairs_(std::move(pairs)), outcomes_(pairs_.size()), cancel_(cancel), stop_{cancel} {
    if (workers > 1 && pairs_.size() > 1)
      for (unsigned i = 0; i < std::min<std::size_t>(workers, pairs_.size()); ++i)
        threads_.emplace_back([this] { work(); });
  }
  ~ContentAhead() {
    stop_.cancel();
    for (auto& t : threads_) t.join();
  }
  ContentAhead(const ContentAhead&) = delete;
  ContentAhead& operator=(const ContentAhead&) = delete;

  // The outcome of pair `index` (in the order given), waiting for it when it is not ready.
  Result<PairOutcome> take(std::size_t index) {
    if (threads_.empty()) {
      if (!buffers_) buffers_ = std::make_unique<CompareBuffers>();
      return compare_pair_contents(pairs_[index].left, pairs_[index].right, cancel_, *buffers_);
    }
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return outcomes_[index].has_value(); });
    if (failures_.contains(index)) std::rethrow_exception(failures_[index]);
    return std::move(*outcomes_[index]);
  }

 private:
  void work() {
    CompareBuffers buffers;
    const CancelToken stop = stop_.token();
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mu_);
        if (stop.cancelled() || next_ >= pairs_.size()) return;
        i = next_++;
      }
      Result<PairOutcome> outcome = PairOutcome::Cancelled;
      std::exception_ptr failed;
      try {
        outcome = compare_pair_contents(pairs_[i].left, pairs_[i].right, stop, buffers);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(mu_);
      if (failed) failures_[i] = failed;
      outcomes_[i] = std::move(outcome);
      ready_.notify_all();
    }
  }

  std::vector<Pair> pairs_;
  std::vector<std::optional<Result<PairOutcome>>> outcomes_;
  std::map<std::size_t, std::exception_ptr> failures_;
  const CancelToken cancel_;
  // Raised with `cancel_`, or when the classification no longer waits for the workers.
  CancelSource stop_;
  std::unique_ptr<CompareBuffers> buffers_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::size_t next_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

FolderCompareResult compare_folders(std::string_view left, std::string_view right,
                                    const CompareOptions& options, const CancelToken& cancel,
                                    const CompareProgress& progress) {
  FolderCompareResult result;
  // The two trees are read at the same time: each walk waits on its own disk reads.
  std::optional<SideScan> rs;
  std::exception_ptr right_failed;
  std::thread right_scan([&] {
    try {
      rs = scan_compare_side(right, options.exclude, cancel);
    } catch (...) {
      right_failed = std::current_exception();
    }
  });
  std::optional<SideScan> ls;
  try {
    ls = scan_compare_side(left, options.exclude, cancel);
  } catch (...) {
    right_scan.join();
    throw;
  }
  right_scan.join();
  if (right_failed) std::rethrow_exception(right_failed);
  if (!ls || !rs) {
    result.cancelled = true;
    return result;
  }
  for (const auto& issue : ls->issues) result.issues.push_back("左邊 " + issue);
  for (const auto& issue : rs->issues) result.issues.push_back("右邊 " + issue);

  std::set<std::string> keys;
  for (const auto& [key, _] : ls->entries) keys.insert(key);
  for (const auto& [key, _] : rs->entries) keys.insert(key);
  keys.insert(ls->ambiguous.begin(), ls->ambiguous.end());
  keys.insert(rs->ambiguous.begin(), rs->ambiguous.end());
  const std::uint64_t total = keys.size();

  // The pairs whose contents are read: files on both sides, of one size.
  auto entries_of = [&](const std::string& key) {
    const auto li = ls->entries.find(key);
    const auto ri = rs->entries.find(key);
    return std::pair{li == ls->entries.end() ? nullptr : &li->second,
                     ri == rs->entries.end() ? nullptr : &ri->second};
  };
  std::vector<ContentAhead::Pair> pairs;
  if (options.by_content)
    for (const auto& key : keys) {
      const auto [l, r] = entries_of(key);
      if (l && r && l->kind == SideKind::File && r->kind == SideKind::File && l->size == r->size &&
          !ls->ambiguous.contains(key) && !rs->ambiguous.contains(key))
        pairs.push_back({join(left, l->rel), join(right, r->rel)});
    }
  ContentAhead contents(std::move(pairs), options.content_workers, cancel);
  std::size_t next_pair = 0;

  std::uint64_t done = 0;
  for (const auto& key : keys) {
    if (cancel.cancelled()) {
      result.cancelled = true;
      return result;
    }
    const auto [l, r] = entries_of(key);
    std::string rel = l ? l->rel : r ? r->rel : key;
    auto row = [&](CompareVerdict verdict, bool verified, std::optional<std::string> reason) {
      return compare_row_new(rel, l, r, verdict, verified, std::move(reason));
    };

    std::optional<CompareRow> made;
    if (ls->ambiguous.contains(key) || rs->ambiguous.contains(key)) {
      made =
          row(CompareVerdict::Incomplete, false, "同一邊有名稱只差大小寫的項目,無法判斷是哪一個");
    } else if (!l) {
      if (const auto u =
              ls->root_unreadable ? utf8_lossy(left) : find_covering_dir(ls->unreadable, key))
        made = row(CompareVerdict::Incomplete, false,
                   "左邊的 " + *u + " 無法讀取,不能確定這裡是否真的沒有");
      else
        made = row(CompareVerdict::OnlyRight, false, std::nullopt);
    } else if (!r) {
      if (const auto u =
              rs->root_unreadable ? utf8_lossy(right) : find_covering_dir(rs->unreadable, key))
        made = row(CompareVerdict::Incomplete, false,
                   "右邊的 " + *u + " 無法讀取,不能確定這裡是否真的沒有");
      else
        made = row(CompareVerdict::OnlyLeft, false, std::nullopt);
    } else if (l->kind == SideKind::Link || r->kind == SideKind::Link ||
               l->kind == SideKind::Other || r->kind == SideKind::Other) {
      // Devices, pipes and sockets are not read either: they have no contents to compare.
      made = row(CompareVerdict::Incomplete, false, "連結(捷徑 / 接合點)不會被追蹤,內容沒有比較");
    } else if (l->kind == SideKind::Dir && r->kind == SideKind::Dir) {
      made = row(CompareVerdict::Same, true, std::nullopt);
    } else if (l->kind == SideKind::Dir || r->kind == SideKind::Dir) {
      made = row(CompareVerdict::Different, false, "一邊是資料夾、另一邊是檔案");
    } else {
      const bool times_differ =
          l->modified && r->modified
              ? (*l->modified > *r->modified ? *l->modified - *r->modified
                                             : *r->modified - *l->modified) > options.tolerance_ms
              : l->modified != r->modified;
      // Without both times the newer side cannot be told: the pair is only different.
      const CompareVerdict newer = !(l->modified && r->modified) ? CompareVerdict::Different
                                   : *l->modified > *r->modified ? CompareVerdict::LeftNewer
                                                                 : CompareVerdict::RightNewer;
      const CompareVerdict changed = times_differ ? newer : CompareVerdict::Different;
      if (l->size != r->size) {
        made = row(changed, false, "大小不同");
      } else if (options.by_content) {
        const auto outcome = contents.take(next_pair++);
        if (!outcome) {
          made = row(CompareVerdict::Incomplete, false, outcome.error().message);
        } else if (*outcome == PairOutcome::Cancelled) {
          result.cancelled = true;
          return result;
        } else if (*outcome == PairOutcome::Equal) {
          made = row(CompareVerdict::Same, true, std::nullopt);
        } else {
          made = row(changed, false, "內容不同");
        }
      } else if (times_differ) {
        made = row(newer, false, "修改時間不同");
      } else {
        made = row(CompareVerdict::Same, false, std::nullopt);
      }
    }
    result.rows.push_back(std::move(*made));
    ++done;
    if (progress) progress(done, total, rel);
  }
  result.complete = true;
  return result;
}

}  // namespace tw::compare
