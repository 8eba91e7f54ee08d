#pragma once
// Who holds the selected files: the selection expanded into files (folders walked breadth
// first, links and other mounted file systems not entered, at most 4,000 files), the processes
// that hold any of them, and a kind for each process that tells the user what it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "platform/process_files.h"

namespace tw::locks {

inline constexpr std::size_t kMaxCheckedFiles = 4000;

struct CollectedFiles {
  std::vector<std::string> files;
  bool truncated = false;
};
CollectedFiles collect_lock_check_files(const std::vector<std::string>& paths);

// "service", "explorer" (the desktop's file manager), "system", "app" or "other".
std::string locker_kind(const platform::FileHolder& holder);

// A process holding some of the files, its texts made valid UTF-8.
struct Locker {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::string> exe;
  std::optional<std::string> service;  // the system service it runs as part of
  std::string kind;                    // locker_kind's text
  std::uint32_t files = 0;             // how many of the checked files it holds
};

inline auto record_fields(const Locker*) {
  using L = Locker;
  return record<L>("Locker", field("pid", &L::pid), field("name", &L::name),
                   field("exe", &L::exe), field("service", &L::service),
                   field("kind", &L::kind), field("files", &L::files));
}

// The report for the page: who holds the files, how many were checked, and whether the walk
// stopped at kMaxCheckedFiles.
struct LockReport {
  std::vector<Locker> lockers;
  std::uint64_t checked = 0;
  bool truncated = false;
};

inline auto record_fields(const LockReport*) {
  using R = LockReport;
  return record<R>("LockReport", field("lockers", &R::lockers), field("checked", &R::checked),
                   field("truncated", &R::truncated));
}

Result<LockReport> lock_report(const std::vector<std::string>& paths);

}  // namespace tw::locks
