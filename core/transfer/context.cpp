/*
 * Keeps the books of a transfer run: counters, error and warning lists, source stamps, filter
 * verdicts and the progress records with their speed. Other threads write into SharedState, where
 * counts are atomics and each list has its own lock. The engine thread reads it back through
 * TransferContext, whose report, `stop` and speed sample have no lock and so must stay on one
 * thread. Cancelling passes through should_stop, which carries the token's state to the shared
 * flag and the shared flag to `stop`.
 */
#include "core/transfer/context.h"

#include <fmt/format.h>

#include <cmath>

#include "base/io_kind.h"
#include "core/transfer/file_copy.h"
#include "core/transfer/work_queue.h"
#include "core/vpath/names.h"

namespace tw::transfer {

// copy_items relies on the answer to tell a free destination name from a stat that failed for
// another reason.
bool is_not_found_class(const Error& e) {
  if (e.kind == io_kind::kNotFound) return true;
  switch (e.os_code) {
    case 2:
    case 3:
    case 123:
    case 161:
    case 206:
    case 267:
      return true;
    default:
      return false;
  }
}

std::string parent_path(std::string_view path) { return std::string(parent_of(path)); }

// The views point into `path`, so its characters must outlive the result.
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // An empty stretch has j equal to i and is dropped: "/a//b/" skips at 0 and 3 and yields "a"
    // and "b".
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::optional<Policy> policy_from_text(std::string_view text) {
  if (text == "overwrite") return Policy::Overwrite;
  if (text == "skip") return Policy::Skip;
  if (text == "rename") return Policy::Rename;
  if (text == "newer") return Policy::Newer;
  if (text == "ask") return Policy::Ask;
  return std::nullopt;
}

ojson TransferReport::to_json() const { return record_json(*this); }

void SharedState::finish_work() {
  // fetch_sub gives the count before the subtraction, so only the call that takes it from 1 to 0
  // goes on to wake the waiter. The count has to go up before a file is handed over, or it could
  // reach 0 with work still queued.
  if (pending_work.fetch_sub(1) != 1) return;
  // Under the lock: the waiter looks at the count and starts waiting without a gap for this.
  std::lock_guard lock(work_mutex_);
  work_done_.notify_all();
}

bool SharedState::wait_for_work(std::chrono::milliseconds limit) {
  std::unique_lock lock(work_mutex_);
  // The count is tested before the first wait and after each wake, so a stray wake-up does not end
  // the wait; false means the limit ran out first.
  return work_done_.wait_for(lock, limit, [&] { return pending_work.load() == 0; });
}

void SharedState::set_worker_name(std::string name) {
  std::lock_guard lock(name_mutex_);
  worker_name_ = std::move(name);
}

std::optional<std::string> SharedState::take_worker_name() const {
  std::lock_guard lock(name_mutex_);
  // A copy: the name stays set, so later progress records show it until another one replaces it.
  return worker_name_;
}

void SharedState::add_error(std::string text) {
  std::lock_guard lock(errors_mutex_);
  errors_.push_back(std::move(text));
}

void SharedState::add_warning(std::string text) {
  std::lock_guard lock(warnings_mutex_);
  warnings_.push_back(std::move(text));
}

std::vector<std::string> SharedState::take_errors() {
  std::lock_guard lock(errors_mutex_);
  return std::exchange(errors_, {});
}

std::vector<std::string> SharedState::take_warnings() {
  std::lock_guard lock(warnings_mutex_);
  return std::exchange(warnings_, {});
}

void SharedState::start_source_stamps() {
  std::lock_guard lock(stamps_mutex_);
  stamps_on_ = true;
  stamps_.clear();
}

void SharedState::add_source_stamp(SourceStamp stamp) {
  std::lock_guard lock(stamps_mutex_);
  if (stamps_on_) stamps_.push_back(std::move(stamp));
}

std::vector<SourceStamp> SharedState::take_source_stamps() {
  std::lock_guard lock(stamps_mutex_);
  stamps_on_ = false;
  return std::exchange(stamps_, {});
}

bool is_local_backend(fs::FileBackend& backend) {
  return backend.location_id() == 0 && backend.capabilities().is_local_fs;
}

TransferContext::TransferContext(fs::FileBackendPtr source, fs::FileBackendPtr destination,
                                 RunOptions options)
    : policy(options.policy),
      source_(std::move(source)),
      destination_(std::move(destination)),
      options_(std::move(options)),
      shared_(std::make_shared<SharedState>()) {
  if (options_.filter && options_.filter->empty()) options_.filter.reset();
  if (is_local_backend(*source_)) source_folders_ = source_->folder_ops();
  if (is_local_backend(*destination_)) destination_folders_ = destination_->folder_ops();
  local_to_local_ = source_folders_ && destination_folders_;
  last_report_ = options_.clock ? options_.clock() : Clock::now();
  if (destination_folders_) folder_run = destination_folders_->begin_run();
}

TransferContext::~TransferContext() = default;

void TransferContext::report_progress(bool forced) {
  const Clock::time_point now = options_.clock ? options_.clock() : Clock::now();
  if (!forced && last_report_) {
    // A clock that went backwards counts as no time passed.
    auto passed = now > *last_report_ ? now - *last_report_ : Clock::duration::zero();
    if (passed <= std::chrono::milliseconds(80)) return;
  }
  TransferProgress p;
  p.current = current_name;
  if (auto worker = shared_->take_worker_name()) p.current = *worker;
  p.files_done = shared_->files_done.load();
  p.files_total = shared_->files_total.load();
  p.bytes_done = shared_->bytes_done.load();
  p.bytes_total = shared_->bytes_total.load();
  if (options_.measure_speed) {
    const std::uint64_t skipped_bytes = shared_->bytes_not_transferred.load();
    // The counters are read one after another while workers change them, so the skipped bytes can
    // exceed the earlier reading of the bytes done; 0 keeps the unsigned difference from wrapping.
    const std::uint64_t w = p.bytes_done > skipped_bytes ? p.bytes_done - skipped_bytes : 0;
    if (!speed_.sample) {
      speed_.sample = {now, w};
    } else if (w < speed_.sample->second || skipped_bytes >= p.bytes_done) {
      // Also reached while nothing has been transferred (0 >= 0), so the sample keeps moving up
      // and idle time before the first byte does not lower the speed.
      speed_.sample = {now, w};
      speed_.rate.reset();
    } else if (now - speed_.sample->first >= std::chrono::milliseconds(850)) {
      const double secs = std::chrono::duration<double>(now - speed_.sample->first).count();
      auto rate = std::uint64_t(std::llround(double(w - speed_.sample->second) / secs));
      // Halfway between the new and the previous rate: 6000 after 2000 shows 4000. A rate of 0 is
      // shown as it is, so a stall is visible at once.
      if (speed_.rate && rate != 0) rate = std::uint64_t(std::llround((rate + *speed_.rate) * 0.5));
      speed_.rate = rate;
      speed_.sample = {now, w};
    }
    p.bytes_per_second = speed_.rate;
  }
  p.scanning = shared_->scans_running.load() > 0;
  if (options_.progress.report) options_.progress.report(p);
  last_report_ = now;
}

bool TransferContext::should_stop() {
  if (options_.progress.cancel.cancelled()) shared_->cancelled = true;
  if (shared_->cancelled) stop = true;
  return stop;
}

bool TransferContext::excluded_by_filters(std::string_view path, bool is_folder,
                                          std::uint64_t size) {
  if (!options_.filter) return false;
  const ItemFilter& f = *options_.filter;
  std::string_view name = last_name(path);
  if (is_folder) {
    // "*" and "*.*" are taken outright, so "*.*" also covers folder names without a dot.
    for (const auto& mask : f.folder_exclude)
      if (mask == "*" || mask == "*.*" || vpath::wildcard_match(mask, name)) return true;
    return false;
  }
  if (vpath::mask_list_matches(f.file_include, f.file_exclude, name)) return false;
  // count_sources applies no filter, so the file is in the totals and must count as done for the
  // progress to reach them. Asking twice about one file counts it twice.
  shared_->files_done += 1;
  shared_->bytes_done += size;
  shared_->bytes_not_transferred += size;
  return true;
}

void TransferContext::record_transfer_error(std::string_view path, const Error& error) {
  report.errors.push_back(fmt::format("{}: {}", path, error.message));
  if (is_outcome_unknown(error)) report.outcome_unknown = true;
}

void TransferContext::record_error(std::string_view path, std::string_view message) {
  report.errors.push_back(fmt::format("{}: {}", path, message));
}

Result<void> TransferContext::create_destination_dir(std::string_view path) {
  if (session) return session->create_dir(path);
  return destination_->create_dir(path, cancel());
}

void TransferContext::count_skipped_file(std::uint64_t size) {
  shared_->files_done += 1;
  shared_->bytes_done += size;
  shared_->bytes_not_transferred += size;
}

}  // namespace tw::transfer
