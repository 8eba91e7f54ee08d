/*
 * Answers free-space queries from a cache kept per session, or else from the server's statvfs
 * reply. A query takes the slot's session, finds that session's cache and looks for a fresh entry
 * for the path; failing that it asks the server, checks the numbers and stores them. The
 * registry's mutex guards the list of caches and the clock, a cache's own mutex guards its
 * entries, and the two are not held together. Neither is held during the request, so two callers
 * may ask for the same path at once.
 */
#include "core/sftp/space.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/io_kind.h"
#include "core/sftp/requests.h"

namespace tw::sftp {

namespace {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
  std::string path;
  Clock::time_point at;
  SftpDiskSpace space;
};

// The answers of one session, oldest first.
struct SpaceCache {
  std::mutex mu;
  std::deque<CacheEntry> entries;
};

// The caches by session: a session is known by its SFTP channel, so a cache ends with it and a
// reconnected slot starts with an empty one.
struct CacheRegistry {
  std::mutex mu;
  // The weak pointer lets a session's channel end while its cache is still listed; cache_of drops
  // such pairs on its next call.
  std::vector<std::pair<std::weak_ptr<SftpChannel>, std::shared_ptr<SpaceCache>>> caches;
  std::function<Clock::time_point()> clock;
};

CacheRegistry& registry() {
  static auto* r = new CacheRegistry();  // lives to the process's end: used from any thread
  return *r;
}

// A clock set by set_space_clock runs under the registry's lock, so it must not call back into
// this cache.
Clock::time_point now() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.clock ? r.clock() : Clock::now();
}

std::shared_ptr<SpaceCache> cache_of(const std::shared_ptr<SftpChannel>& channel) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.caches, [](const auto& c) { return c.first.expired(); });
  // Neither pointer ordering before the other means both share one control block, so it is the
  // same channel.
  for (auto& [owner, cache] : r.caches)
    if (!owner.owner_before(channel) && !channel.owner_before(owner)) return cache;
  auto cache = std::make_shared<SpaceCache>();
  r.caches.emplace_back(channel, cache);
  return cache;
}

// An entry newer than `at` counts as fresh: another thread may have stored it after `at` was read.
// An age of 19.9 s is fresh, 20 s is not.
bool fresh(const CacheEntry& e, Clock::time_point at) {
  if (e.at >= at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(at - e.at) < kSpaceCacheLifetime;
}

}  // namespace

namespace detail {
void set_space_clock(std::function<Clock::time_point()> clock) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.clock = std::move(clock);
}
}  // namespace detail

Result<SftpDiskSpace> disk_space_from(const StatVfs& v) {
  auto invalid = [] {
    return fail(std::string(kSpaceInvalidText), std::string(io_kind::kInvalidData));
  };
  // With frsize 4096, blocks 1000, bfree 400 and bavail 300 the result is total 4096000, used
  // 2457600 and available 1228800.
  if (v.frsize == 0 || v.bfree > v.blocks || v.bavail > v.bfree) return invalid();
  std::uint64_t total = 0;
  // Only the total needs the overflow check: the other two products use counts no larger than
  // `blocks`.
  if (__builtin_mul_overflow(v.frsize, v.blocks, &total)) return invalid();
  return SftpDiskSpace{total, v.frsize * (v.blocks - v.bfree), v.frsize * v.bavail,
                       (v.flag & 1) != 0};
}

Result<SftpDiskSpace> sftp_disk_space(const SftpSlotPtr& slot, const std::string& remote_path,
                                      bool refresh) {
  CancelToken never;
  auto held = sftp_get_or_connect(slot, never);
  if (!held) return std::unexpected(std::move(held.error()));
  const SftpSession& session = (*held)->session();
  if (!session.statvfs)
    return fail(std::string(kSpaceUnsupportedText), std::string(io_kind::kUnsupported));
  auto cache = cache_of(session.sftp);
  if (!refresh) {
    const auto at = now();
    std::lock_guard lock(cache->mu);
    for (const auto& e : cache->entries)
      if (e.path == remote_path && fresh(e, at)) return e.space;
  }
  auto reply = sftp_slot_run<StatVfs>(**held, session.connection_number,
                                      sftp_req_statvfs(session.sftp, remote_path));
  if (!reply) return fail(sftp_error_to_io(reply.error(), slot->request_timeout));
  auto space = disk_space_from(*reply);
  // A reply with impossible numbers is returned as an error and not cached.
  if (!space) return space;
  const auto at = now();
  std::lock_guard lock(cache->mu);
  // The path's old entry goes before the size check, so refreshing a folder in a full cache pushes
  // out no other folder.
  std::erase_if(cache->entries,
                [&](const CacheEntry& e) { return e.path == remote_path || !fresh(e, at); });
  if (cache->entries.size() >= kSpaceCacheEntries) cache->entries.pop_front();
  cache->entries.push_back({remote_path, at, *space});
  return space;
}

}  // namespace tw::sftp
