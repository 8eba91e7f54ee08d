#include "core/dupes/dupes.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/blake3.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::dupes {

namespace {

constexpr std::size_t kPrefix = 64 * 1024;
constexpr std::size_t kCompareBuffer = 1 << 20;
// FILETIME of 1970-01-01 00:00 UTC.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;

using Digest = std::array<std::uint8_t, 32>;

std::optional<std::int64_t> unix_ms(std::optional<fs::FileTime> ft) {
  if (!ft || *ft < kUnixEpochFileTime) return std::nullopt;
  return (*ft - kUnixEpochFileTime) / 10000;
}

// A plain file opened for reading; none for anything else (a link is not followed, a pipe does
// not block the open).
std::optional<platform::OpenedFile> open_plain(std::string_view path) {
  auto opened = platform::open_read_no_wait(path, false);
  if (!opened || !opened->stat.is_regular()) return std::nullopt;
  return std::move(*opened);
}

// Reads until `buf` is full or the file ends; the count, or none on a read error.
std::optional<std::size_t> read_full(platform::File& file, std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = file.read(buf.subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// The two read buffers of a byte comparison, made once per search or re-check.
struct CompareBuffers {
  std::unique_ptr<char[]> x{new char[kCompareBuffer]}, y{new char[kCompareBuffer]};
};

// True when both files are read to their ends, their lengths agree and no byte differs.
bool same_bytes(platform::File& a, platform::File& b, CompareBuffers& buffers,
                const CancelToken& cancel) {
  const std::span<char> x(buffers.x.get(), kCompareBuffer);
  char* y = buffers.y.get();
  for (;;) {
    if (cancel.cancelled()) return false;
    auto n = a.read(x);
    if (!n) return false;
    if (*n == 0) {
      char one;
      auto m = b.read(std::span(&one, 1));
      return m && *m == 0;
    }
    auto m = read_full(b, std::span(y, *n));
    if (!m || *m != *n || !std::equal(x.begin(), x.begin() + *n, y)) return false;
  }
}

bool identical_files(std::string_view a, std::string_view b, CompareBuffers& buffers,
                     const CancelToken& cancel) {
  auto fa = open_plain(a);
  auto fb = open_plain(b);
  if (!fa || !fb || fa->stat.size != fb->stat.size) return false;
  return same_bytes(fa->file, fb->file, buffers, cancel);
}

}  // namespace

namespace {

// With `trust_size` a read that reaches the length the file had when opened ends it, sparing the
// read that would find the end (the search's byte comparison catches a file that grew).
std::optional<Digest> hash_with(std::string_view path, bool prefix_only, char* buffer,
                                bool trust_size = false) {
  auto opened = open_plain(path);
  if (!opened) return std::nullopt;
  Blake3 hasher;
  std::uint64_t wanted = prefix_only ? kPrefix : UINT64_MAX;
  if (trust_size) wanted = std::min(wanted, opened->stat.size);
  while (wanted > 0) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kPrefix));
    auto n = opened->file.read(std::span(buffer, ask));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    hasher.update(std::string_view(buffer, *n));
    wanted -= *n;
  }
  return hasher.finalize();
}

// The bytes of a file of at most 64 KiB; none when it cannot be opened or read.
std::optional<std::string> read_small(std::string_view path, char* buffer) {
  auto opened = open_plain(path);
  if (!opened) return std::nullopt;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(opened->stat.size, kPrefix));
  auto n = read_full(opened->file, std::span(buffer, want));
  if (!n) return std::nullopt;
  return std::string(buffer, *n);
}

}  // namespace

std::optional<Digest> hash_blake3_file(std::string_view path, bool prefix_only) {
  std::unique_ptr<char[]> buffer(new char[kPrefix]);
  return hash_with(path, prefix_only, buffer.get());
}

std::vector<DupGroup> find_duplicates(const std::vector<std::string>& roots,
                                      std::uint64_t min_size, const CancelToken& cancel,
                                      const std::function<void(std::string_view)>& phase) {
  auto report = [&](std::string_view text) {
    if (phase) phase(text);
  };
  report(kScanningPhase);
  const std::uint64_t least = std::max<std::uint64_t>(min_size, 1);
  std::set<fs::ItemIdentity, decltype([](const fs::ItemIdentity& a, const fs::ItemIdentity& b) {
             return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
           })>
      seen_ids;
  std::set<std::string> seen_paths;
  std::map<std::uint64_t, std::vector<DupFile>> by_size;

  const auto local = fs::make_local_backend();
  fs::WalkOptions options;
  options.on_error = [](const fs::WalkError&) { return true; };  // unreadable items are skipped
  for (const auto& root : roots) {
    auto walked = fs::walk(
        fs::ResolvedPath{local, root, fs::LocationKind::Local}, options,
        [&](const fs::WalkItem& item) {
          if (item.kind != fs::WalkKind::File || item.meta.size < least)
            return fs::WalkAction::Continue;
          if (item.identity) {
            if (!seen_ids.insert(*item.identity).second) return fs::WalkAction::Continue;
          } else if (!seen_paths.insert(vpath::unicode_lower(item.path)).second) {
            return fs::WalkAction::Continue;
          }
          by_size[item.meta.size].push_back(
              DupFile{item.path, item.meta.size, unix_ms(item.meta.modified)});
          return fs::WalkAction::Continue;
        },
        cancel);
    if (cancel.cancelled() || (!walked && is_cancelled(walked.error()))) return {};
  }

  report(kComparingPhase);
  CompareBuffers buffers;
  std::unique_ptr<char[]> hash_buffer(new char[kPrefix]);
  std::vector<DupGroup> groups;
  // Files of one length that may be equal, before the byte comparison.
  std::vector<std::vector<DupFile>> candidates;
  for (auto& [size, files] : by_size) {
    if (files.size() < 2) continue;
    candidates.clear();
    if (files.size() == 2) {
      // Two files are compared byte by byte anyway: a digest would spare no comparison.
      candidates.push_back(std::move(files));
    } else if (size <= kPrefix) {
      // A small file is its own first piece: its bytes, held for this length only, group the
      // files exactly where their digests would group them, without computing one.
      std::unordered_map<std::string, std::vector<DupFile>> by_content;
      for (auto& f : files) {
        if (cancel.cancelled()) return {};
        if (auto bytes = read_small(f.path, hash_buffer.get()))
          by_content[std::move(*bytes)].push_back(std::move(f));
      }
      for (auto& [bytes, same] : by_content)
        if (same.size() >= 2) candidates.push_back(std::move(same));
    } else {
      std::map<Digest, std::vector<DupFile>> by_prefix;
      for (auto& f : files) {
        if (cancel.cancelled()) return {};
        if (auto d = hash_with(f.path, true, hash_buffer.get(), true))
          by_prefix[*d].push_back(std::move(f));
      }
      for (auto& [prefix, same_prefix] : by_prefix) {
        if (same_prefix.size() < 2) continue;
        if (same_prefix.size() == 2) {
          candidates.push_back(std::move(same_prefix));
          continue;
        }
        std::map<Digest, std::vector<DupFile>> by_whole;
        for (auto& f : same_prefix) {
          if (cancel.cancelled()) return {};
          if (auto d = hash_with(f.path, false, hash_buffer.get()))
            by_whole[*d].push_back(std::move(f));
        }
        for (auto& [whole, same] : by_whole)
          if (same.size() >= 2) candidates.push_back(std::move(same));
      }
    }
    for (auto& same : candidates) {
      std::vector<std::pair<std::string, DupFile>> keyed;
      for (auto& f : same) keyed.emplace_back(vpath::unicode_lower(f.path), std::move(f));
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      DupGroup group{size, {}};
      for (auto& [key, f] : keyed) {
        if (cancel.cancelled()) return {};
        if (group.files.empty() ||
            identical_files(group.files.front().path, f.path, buffers, cancel))
          group.files.push_back(std::move(f));
      }
      if (cancel.cancelled()) return {};
      if (group.files.size() >= 2) groups.push_back(std::move(group));
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const DupGroup& a, const DupGroup& b) {
    return (a.files.size() - 1) * a.size > (b.files.size() - 1) * b.size;
  });
  return groups;
}

std::uint64_t wasted_bytes(const std::vector<DupGroup>& groups) {
  std::uint64_t wasted = 0;
  for (const auto& g : groups) wasted += (g.files.size() - 1) * g.size;
  return wasted;
}

RecheckResult dup_recheck_groups(const std::vector<RecheckGroup>& groups,
                                 const CancelToken& cancel) {
  RecheckResult result;
  CompareBuffers buffers;
  auto plain = [](std::string_view path) -> std::optional<platform::FileStat> {
    auto st = platform::stat_path(path, false);
    if (!st || !st->is_regular()) return std::nullopt;
    return *st;
  };
  for (const auto& group : groups) {
    std::vector<std::pair<std::string, platform::FileStat>> keepers;
    for (const auto& k : group.keep)
      if (auto st = plain(k)) keepers.emplace_back(k, *st);
    for (const auto& d : group.remove) {
      auto refuse = [&](std::string_view text) {
        result.refused.push_back(fmt::format(fmt::runtime(text), d));
      };
      if (cancel.cancelled()) {
        refuse(kRecheckCancelledText);
        continue;
      }
      const auto dst = plain(d);
      if (!dst) {
        refuse(kRecheckGoneText);
        continue;
      }
      // A keeper that is this very file under another name (a hard link, a folder reached
      // twice) is no second copy: deleting the file would lose its contents.
      std::vector<const std::string*> others;
      for (const auto& [k, st] : keepers)
        if (k != d && !(st.dev == dst->dev && st.ino == dst->ino)) others.push_back(&k);
      if (others.empty()) {
        refuse(kRecheckNoKeeperText);
        continue;
      }
      bool matched = false;
      for (const std::string* k : others) {
        auto fk = open_plain(*k);
        auto fd = open_plain(d);
        if (!fk || !fd || fk->stat.size != fd->stat.size) continue;
        if (fk->stat.dev == fd->stat.dev && fk->stat.ino == fd->stat.ino) continue;
        if (same_bytes(fk->file, fd->file, buffers, cancel)) {
          matched = true;
          break;
        }
      }
      if (matched)
        result.confirmed.push_back(d);
      else
        refuse(kRecheckChangedText);
    }
  }
  return result;
}

}  // namespace tw::dupes
