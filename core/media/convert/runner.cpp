#include "core/media/convert/runner.h"

#include <thread>

#include "core/media/convert/apply.h"

namespace tw::media {

void ConvertUndoList::record_replace_steps(const std::string& source, const std::string& created) {
  std::lock_guard lock(mutex_);
  steps_.push_back(journal::Action{journal::act::Trash{{source}}});
  steps_.push_back(journal::Action{journal::act::Copy{{created}}});
}

std::vector<journal::Action> ConvertUndoList::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(steps_, {});
}

std::size_t ConvertUndoList::size() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

std::string convert_replace_label(std::size_t count) {
  return "轉檔 " + std::to_string(count) + " 個檔案";
}

void convert_thread_main(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock, bool apply,
                         ConvertNotifier notify, ConvertRunnerServices services) {
  (void)live;
  (void)apply;
  (void)notify;
  if (services.drop_live) services.drop_live();
  lock.release();
}

Result<void> start_convert_runner(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                                  bool apply, ConvertNotifier notify,
                                  ConvertRunnerServices services) {
  std::thread(convert_thread_main, std::move(live), std::move(lock), apply, std::move(notify),
              std::move(services))
      .detach();
  return {};
}

void run_convert_queue(LiveConvertQueue&, const ConvertJournalSink&, const ConvertNotifier&,
                       const ConvertRunnerServices&) {}

std::uint64_t convert_stall_timeout(ConvertKind kind, std::uint64_t, const std::optional<std::string>&) {
  return kind == ConvertKind::Video ? 150 : 60;
}

void take_worker_line(std::string_view, WorkerProgress&, WorkerResult&) {}
void read_worker_output(platform::File, WorkerProgress&, WorkerResult&) {}

}  // namespace tw::media
