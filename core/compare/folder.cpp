#include "core/compare/folder.h"

#include <cstring>
#include <memory>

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

// Reads until the buffer is full or the file ends; a count below the buffer means the end.
Result<std::size_t> read_up_to_1mib(platform::File& file, char* buf) {
  std::size_t got = 0;
  while (got < kCompareChunk) {
    const auto n = TW_TRY(file.read(std::span<char>(buf + got, kCompareChunk - got)));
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
                                          const CancelTest& cancel) {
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
    const std::string walker = path.empty()
                                   ? error.message
                                   : "IO error for operation on " + utf8_lossy(path) + ": " +
                                         error.message;
    scan.issues.push_back(shown + ": " + walker);
    if (!rel.empty()) scan.unreadable.push_back(key_list_entry(rel));
  };

  fs::WalkOptions options;
  options.include_hidden = true;
  options.on_error = [&](const fs::WalkError& e) {
    if (cancel()) {
      cancelled = true;
      return false;
    }
    record_error(e.path, e.error);
    return true;
  };
  CancelSource never;
  const auto walked = fs::walk(
      {fs::make_local_backend(), std::string(root)}, options,
      [&](const fs::WalkItem& item) {
        if (cancel()) {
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
      never.token());
  if (cancelled) return std::nullopt;
  // The root itself could not be listed.
  if (!walked) record_error("", walked.error());
  return scan;
}

Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelTest& cancel) {
  CompareBuffers buffers;
  return compare_pair_contents(left, right, cancel, buffers);
}

Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelTest& cancel, CompareBuffers& buffers) {
  const auto l0 = read_size_and_mtime(left);
  const auto r0 = read_size_and_mtime(right);
  if (!l0) return fail("左邊無法讀取:" + l0.error().message);
  if (!r0) return fail("右邊無法讀取:" + r0.error().message);
  if (l0->size != r0->size) return fail(std::string("檔案大小在比較前已改變"));
  // A link put in place of either file since the walk is refused, not followed.
  auto lf = platform::open_read_no_wait(left, false);
  if (!lf) return fail("左邊無法開啟:" + lf.error().message);
  auto rf = platform::open_read_no_wait(right, false);
  if (!rf) return fail("右邊無法開啟:" + rf.error().message);

  bool different = false;
  std::uint64_t total = 0;
  for (;;) {
    if (cancel()) return PairOutcome::Cancelled;
    const auto a = read_up_to_1mib(lf->file, buffers.left.get());
    if (!a) return fail("左邊讀取失敗:" + a.error().message);
    const auto b = read_up_to_1mib(rf->file, buffers.right.get());
    if (!b) return fail("右邊讀取失敗:" + b.error().message);
    total += *a;
    if (*a != *b || std::memcmp(buffers.left.get(), buffers.right.get(), *a) != 0) {
      different = true;
      break;
    }
    // A short count is the end of both files: the next reads would give 0 on both sides.
    if (*a < kCompareChunk) break;
  }

  const auto l1 = read_size_and_mtime(left);
  const auto r1 = read_size_and_mtime(right);
  if (!l1 || !r1 || *l1 != *l0 || *r1 != *r0)
    return fail(std::string("檔案在比較期間被修改或無法再讀取"));
  if (different) return PairOutcome::Different;
  if (total == l0->size) return PairOutcome::Equal;
  return fail(std::string("實際讀到的大小與清單不符(檔案可能在比較期間改變)"));
}

FolderCompareResult compare_folders(std::string_view left, std::string_view right,
                                    const CompareOptions& options, const CancelTest& cancel,
                                    const CompareProgress& progress) {
  FolderCompareResult result;
  auto ls = scan_compare_side(left, options.exclude, cancel);
  if (!ls) {
    result.cancelled = true;
    return result;
  }
  auto rs = scan_compare_side(right, options.exclude, cancel);
  if (!rs) {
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

  std::unique_ptr<CompareBuffers> buffers;
  std::uint64_t done = 0;
  for (const auto& key : keys) {
    if (cancel()) {
      result.cancelled = true;
      return result;
    }
    const auto li = ls->entries.find(key);
    const auto ri = rs->entries.find(key);
    const ScanEntry* l = li == ls->entries.end() ? nullptr : &li->second;
    const ScanEntry* r = ri == rs->entries.end() ? nullptr : &ri->second;
    std::string rel = l ? l->rel : r ? r->rel : key;
    auto row = [&](CompareVerdict verdict, bool verified, std::optional<std::string> reason) {
      return compare_row_new(rel, l, r, verdict, verified, std::move(reason));
    };

    std::optional<CompareRow> made;
    if (ls->ambiguous.contains(key) || rs->ambiguous.contains(key)) {
      made = row(CompareVerdict::Incomplete, false,
                 "同一邊有名稱只差大小寫的項目,無法判斷是哪一個");
    } else if (!l) {
      if (const auto u = find_covering_dir(ls->unreadable, key))
        made = row(CompareVerdict::Incomplete, false,
                   "左邊的 " + *u + " 無法讀取,不能確定這裡是否真的沒有");
      else
        made = row(CompareVerdict::OnlyRight, false, std::nullopt);
    } else if (!r) {
      if (const auto u = find_covering_dir(rs->unreadable, key))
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
        if (!buffers) buffers = std::make_unique<CompareBuffers>();
        const auto outcome =
            compare_pair_contents(join(left, l->rel), join(right, r->rel), cancel, *buffers);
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
