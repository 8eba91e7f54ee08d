/*
 * Turns the pending items of a shared batch into converted files, one worker process at a time,
 * and settles each item by how its worker ended. The loop in run_convert_queue copies an item out
 * under the batch lock, lets run_worker and supervise work without that lock, then takes it again
 * to store the outcome. Meanwhile a reader thread parses the worker's output into WorkerProgress
 * and WorkerResult, which supervise polls to publish progress, spot a stall and find the answer.
 * Applied replacements leave the loop through the sink, and convert_thread_main gathers them into
 * one undo record before it gives up the lock.
 */
#include "core/media/convert/runner.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "base/cancel.h"
#include "base/utf8.h"
#include "core/journal/journal.h"
#include "core/media/convert/apply.h"
#include "core/media/convert/worker_job.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"
#include "platform/process.h"

namespace tw::media {

inline constexpr std::string_view kStallText = "太久沒有進展,已中止這個檔案";

// --- undo steps ----------------------------------------------------------------------------

void ConvertUndoList::record_replace_steps(const std::string& source, const std::string& created) {
  // One lock spans both pushes, so a source and its converted file stay neighbours in the list.
  // convert_thread_main relies on exactly two steps per file when it derives the file count.
  std::lock_guard lock(mutex_);
  steps_.push_back(journal::Action{journal::act::Trash{{source}}});
  steps_.push_back(journal::Action{journal::act::Copy{{created}}});
}

std::vector<journal::Action> ConvertUndoList::take() {
  std::lock_guard lock(mutex_);
  // The exchange hands over the steps and leaves an empty list behind, so a second call returns
  // nothing new.
  return std::exchange(steps_, {});
}

std::size_t ConvertUndoList::size() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

std::string convert_replace_label(std::size_t count) {
  return "轉檔 " + std::to_string(count) + " 個檔案";
}

// --- stall time-out --------------------------------------------------------------------------

std::uint64_t convert_stall_timeout(ConvertKind kind, std::uint64_t source_bytes,
                                    const std::optional<std::string>& stall_switch) {
  // A switch that does not hold a whole number falls through to the defaults below. The plus sign
  // is removed by hand because from_chars rejects it; a lone "+" then leaves nothing to parse, and
  // "30 " fails since the parse must end at the last character.
  if (stall_switch && utf8_valid(*stall_switch)) {
    std::string_view text = *stall_switch;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return value;
  }
  // The shift drops a started MiB: a picture of one byte under 1 MiB gets 60 seconds, one of 10
  // MiB gets 60 + 2 * 10 = 80.
  const std::uint64_t mib = source_bytes >> 20;
  switch (kind) {
    case ConvertKind::Image:
      return 60 + 2 * mib;
    case ConvertKind::Audio:
      return 120 + 3 * mib;
    case ConvertKind::Video:
      return 150;
  }
  return 150;
}

// --- answer lines ----------------------------------------------------------------------------

namespace {

// A decimal number as the worker writes it, with the error texts the runner shows for an "OK"
// line whose number does not read.
template <class T>
Result<T> parse_decimal(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign gets here with no digits left and is answered differently from empty text. These
  // messages end up in the item's error when an "OK" line is unreadable.
  if (digits.empty()) return fail("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') return fail("invalid digit found in string");
  if (negative && std::is_unsigned_v<T>) return fail("invalid digit found in string");
  T value{};
  // from_chars accepts a leading minus but no plus, so for "-7" the start steps back onto the
  // sign, while for "+42" it stays on the first digit.
  const char* first = negative ? digits.data() - 1 : digits.data();
  const auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value);
  // The characters were all checked to be digits above, so what can still fail here is the range
  // of T.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return fail("number too large to fit in target type");
  return value;
}

}  // namespace

void take_worker_line(std::string_view line, WorkerProgress& progress, WorkerResult& result) {
  if (line.starts_with("P ")) {
    auto value = parse_decimal<std::int64_t>(trim_white_space(line.substr(2)));
    // An unreadable number is dropped without touching the value or the time of change, so garbage
    // on a "P" line does not keep a worker alive.
    if (!value) return;
    std::lock_guard lock(progress.mutex);
    // The stall clock restarts when the number differs from the last one, in either direction. A
    // worker repeating "P 5" still runs into the time-out.
    if (*value != progress.value) {
      progress.value = *value;
      progress.changed = std::chrono::steady_clock::now();
    }
    return;
  }
  if (line.starts_with("OK ")) {
    auto size = parse_decimal<std::uint64_t>(trim_white_space(line.substr(3)));
    std::lock_guard lock(result.mutex);
    // Size and error are kept exclusive: setting one clears the other, so whichever answer line
    // came last decides alone.
    if (size) {
      result.size = *size;
      result.error.reset();
    } else {
      result.size.reset();
      result.error = size.error().message;
    }
    return;
  }
  if (line.size() >= 4 && line.starts_with("ERR ")) {
    std::lock_guard lock(result.mutex);
    result.size.reset();
    // The text is kept as written, with no trimming. "ERR " with nothing after it still counts as
    // an answer, since it sets an empty error, whereas a bare "ERR" does not match and is ignored.
    result.error = std::string(line.substr(4));
  }
}

void read_worker_output(platform::File output, WorkerProgress& progress, WorkerResult& result) {
  // The line buffer lives outside the read loop because a line may be spread over several reads of
  // up to 8192 bytes.
  std::string line;
  bool cut = false;  // the rest of an overlong line is dropped up to its end
  char buffer[8192];
  for (;;) {
    auto got = output.read(buffer);
    if (!got || *got == 0) break;
    std::string_view chunk(buffer, *got);
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      // Without a line end in the chunk, nl is npos and the piece is the whole rest; it is stored
      // and the next read continues the same line.
      const std::string_view piece = chunk.substr(0, nl);
      if (!cut) {
        // The subtraction cannot wrap, because no append ever takes more than the room left. Once
        // a piece was too large, cut makes the following pieces of that line go unused until its
        // line end arrives.
        const std::size_t room = kMaxWorkerLineBytes - line.size();
        line.append(piece.substr(0, room));
        if (piece.size() > room) cut = true;
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // UTF-8 is checked on the assembled line and not per read, so a character split between two
      // reads is not mistaken for bad input.
      take_worker_line(utf8_valid(line) ? line : utf8_lossy(line), progress, result);
      line.clear();
      cut = false;
    }
  }
  // A last line without its line end (a worker that died mid-write) is not an answer.
  (void)output.close();
}

// --- one worker run ----------------------------------------------------------------------------

namespace {

// How one item ended. A Done outcome carries the size the worker reported, and the version that
// run_worker adds afterwards; a Failed one carries its text.
struct Outcome {
  enum class Kind { Done, Failed, Skipped, Stalled, Stopped } kind = Kind::Failed;
  std::uint64_t size = 0;
  journal::Version version;
  std::string text;
};

Outcome failed(std::string text) { return Outcome{Outcome::Kind::Failed, 0, {}, std::move(text)}; }

// A copy of what the worker run needs, taken under the batch lock so the long run can go on
// without it. The index leads back to the item when progress or the outcome is stored.
struct ItemJob {
  std::size_t index = 0;
  ConvertKind kind = ConvertKind::Image;
  std::uint64_t in_bytes = 0;
  std::string src, ext, out;
  ConvertSettings settings;
};

// Ends a worker that is still running and reaps it; failures are of no further use.
void end_worker(pid_t pid) {
  // The kill must come before the wait, since waiting first on a hung worker would not return.
  platform::kill_group(pid);
  (void)platform::wait_program(pid);
}

// Starts the worker and polls it until it exits or has to be ended. A worker that exits by itself
// is judged by its last answer line; one ended from here becomes Stopped, Skipped, Stalled or
// Failed, and its answer is disregarded.
Outcome supervise(LiveConvertQueue& live, const ConvertNotifier& notify, const ItemJob& job,
                  const ConvertRunnerServices& services, const std::string& temp_file) {
  const std::string program =
      services.worker_program.empty() ? std::string("/proc/self/exe") : services.worker_program;
  WorkerJob worker_job{job.kind, job.src, temp_file, job.settings};
  auto started = platform::start_piped({program, "--tw-convert", worker_job_text(worker_job)}, {});
  if (!started) return failed("無法啟動轉檔程式:" + started.error().message);
  const pid_t pid = started->pid;
  // The worker's messages on its standard error are not read: closing the pipe makes its
  // writes fail, and the worker ignores the signal such a write raises.
  (void)started->errors.close();
  (void)started->input.close();

  // Both records are shared with the reader thread because it is detached when the worker is ended
  // early, and may then still write to them after this call has returned.
  auto progress = std::make_shared<WorkerProgress>();
  auto result = std::make_shared<WorkerResult>();
  std::thread reader;
  try {
    reader = std::thread([output = std::move(started->output), progress, result]() mutable {
      read_worker_output(std::move(output), *progress, *result);
    });
  } catch (const std::system_error& e) {
    // With no thread to read the output the run cannot be followed, so the worker already started
    // is ended and reaped before the error is returned.
    end_worker(pid);
    return failed("無法啟動轉檔程式:" + std::string(e.what()));
  }

  // The cap is 9223372036 seconds, the most that still fits a signed 64-bit count of nanoseconds.
  // A larger switch value would overflow when compared with the elapsed time below.
  const auto timeout = std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(
      convert_stall_timeout(job.kind, job.in_bytes, services.stall_secs_switch),
      std::uint64_t(INT64_MAX / 1'000'000'000))));
  // Starting at -1 puts a progress of 0 one full step away, so the first pass already publishes
  // it.
  float last_published = -1;
  const CancelToken never;
  std::optional<Outcome> ended_early;
  for (;;) {
    // Stop is read but left set, because run_convert_queue has to see it too before it picks
    // another file. It is tested ahead of skip, so with both raised the item goes back to pending.
    if (live.stop.load()) {
      ended_early = Outcome{Outcome::Kind::Stopped};
      break;
    }
    // The exchange uses up the request, so one skip ends one file.
    if (live.skip.exchange(false)) {
      ended_early = Outcome{Outcome::Kind::Skipped};
      break;
    }
    // A deadline of now turns the wait into a poll: an empty value means the worker is still
    // running, a filled one holds its exit code.
    auto waited = platform::wait_program_until(pid, std::chrono::steady_clock::now(), never);
    if (!waited) {
      ended_early = failed(waited.error().message);
      break;
    }
    // The group is killed before the join because the reader sees the end of the pipe only when
    // its last writer is gone. A child of the worker still holding the output open would otherwise
    // keep the join waiting.
    if (*waited) {
      // Whatever the worker started itself goes with it (its group outlives a reaped leader
      // only while such members remain).
      platform::kill_group(pid);
      // Ended: every line written before the exit is in once the reader has reached the end.
      reader.join();
      std::lock_guard lock(result->mutex);
      // The answer outranks the exit code, which is shown only when no complete answer line was
      // read.
      if (result->size) return Outcome{Outcome::Kind::Done, *result->size};
      if (result->error) return failed(*result->error);
      return failed("轉檔程式意外結束(代碼 " + std::to_string(std::int32_t(**waited)) + ")");
    }
    std::int64_t value = 0;
    std::chrono::steady_clock::time_point changed;
    {
      // Value and time are copied under one lock so they belong to the same change.
      std::lock_guard lock(progress->mutex);
      value = progress->value;
      changed = progress->changed;
    }
    if (std::fabs(double(value) - double(last_published)) >= 1) {
      last_published = float(value);
      {
        std::lock_guard lock(live.mutex);
        // The batch lock was free in between, so the index is tested against the present list. The
        // clamp keeps the stored progress within 0 to 100 whatever number the worker wrote.
        if (job.index < live.queue.items.size())
          live.queue.items[job.index].progress = std::clamp(last_published, 0.0f, 100.0f);
      }
      notify(ConvertUpdate::Progress, job.index);
    }
    // The clock starts when the progress record is created, so a worker that writes nothing is
    // timed too. Testing this after the publishing step lets a stalled item keep the last progress
    // it reached.
    if (std::chrono::steady_clock::now() - changed > timeout) {
      ended_early = Outcome{Outcome::Kind::Stalled};
      break;
    }
    // The pause sets how quickly an exit, a skip or a stall is noticed: after roughly 120 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    if (live.stop.load()) {
      ended_early = Outcome{Outcome::Kind::Stopped};
      break;
    }
  }
  end_worker(pid);
  // The reader finishes on its own once the pipe ends; what it still takes in is not used.
  reader.detach();
  return *ended_early;
}

// Runs the worker for one item into a scratch folder beside its output and takes the output in
// under the item's out path.
Outcome run_worker(LiveConvertQueue& live, const ConvertNotifier& notify, const ItemJob& job,
                   const ConvertRunnerServices& services) {
  // Scratch folder and target share a parent folder, which lets the finished file be moved into
  // place by a rename instead of a copy.
  auto temp = output::temp_output_in(job.out, job.ext);
  if (!temp) return failed(temp.error().message);
  Outcome outcome = supervise(live, notify, job, services, temp->output());
  if (outcome.kind != Outcome::Kind::Done) return outcome;
  // The file is opened before it is moved, so the handle still refers to the worker's output after
  // the rename, even if something else takes over the path.
  auto opened = platform::File::open_read(temp->output());
  if (!opened) return failed(opened.error().message);
  // A name taken since the path was chosen makes the rename fail. The item then fails and the file
  // that is there stays untouched.
  if (auto moved = platform::rename_no_replace(temp->output(), job.out); !moved)
    return failed(moved.error().message);
  auto version = journal::file_version_of_handle(*opened);
  if (!version) return failed(version.error().message);
  outcome.version = *version;
  return outcome;
}

}  // namespace

// --- the run -------------------------------------------------------------------------------

void run_convert_queue(LiveConvertQueue& live, const ConvertJournalSink& sink,
                       const ConvertNotifier& notifier, const ConvertRunnerServices& services) {
  // Calling an empty std::function throws, so a missing notifier is replaced by one that does
  // nothing.
  const ConvertNotifier notify = notifier ? notifier : [](ConvertUpdate, std::size_t) {};
  {
    std::lock_guard lock(live.mutex);
    // Test and set happen under one lock, so of two runners on the same batch one gets past this
    // point.
    if (live.queue.running) return;
    live.queue.running = true;
  }
  live.skip.store(false);
  live.stop.store(false);
  notify(ConvertUpdate::Queue, 0);
  for (;;) {
    ItemJob job;
    bool unchanged = false;
    {
      std::lock_guard lock(live.mutex);
      // Settings are read again for each file, so a change made during the run applies from the
      // next file on.
      job.settings = live.queue.settings;
      auto& items = live.queue.items;
      // The search starts at the front each time, so an item that became pending during the run is
      // found even if it stands before the last one.
      std::size_t i = 0;
      while (i < items.size() && items[i].status != ConvertStatus::Pending) ++i;
      if (i == items.size()) break;
      ConvertItem& item = items[i];
      item.status = ConvertStatus::Running;
      item.progress = 0;
      item.error.clear();
      std::optional<journal::Version> now;
      if (auto v = journal::file_version_of_path(item.src); v) now = *v;
      // An item planned without a stamp adopts the present one and so passes the comparison. If
      // the source cannot be read, now stays empty and the item counts as changed.
      if (!item.source_version) item.source_version = now;
      unchanged = now && *now == *item.source_version;
      if (unchanged) {
        // An output left by an earlier run is forgotten here and deleted if it is still the file
        // that run produced. The out path is chosen after that, not before.
        if (auto leftover = std::exchange(item.output_version, std::nullopt))
          (void)delete_if_unchanged(item.out, *leftover);
        item.out = convert_output_path(item.src, item.ext);
      }
      job.index = i;
      job.kind = item.kind;
      job.in_bytes = item.in_bytes;
      job.src = item.src;
      job.ext = item.ext;
      job.out = item.out;
    }
    notify(ConvertUpdate::Item, job.index);

    Outcome outcome = unchanged ? run_worker(live, notify, job, services)
                                : failed(std::string(kSourceChangedText));

    // Filled under the lock but handed to the sink after it is released.
    std::optional<std::pair<std::string, std::string>> applied;
    {
      std::lock_guard lock(live.mutex);
      if (job.index < live.queue.items.size()) {
        ConvertItem& item = live.queue.items[job.index];
        switch (outcome.kind) {
          case Outcome::Kind::Failed:
            item.status = ConvertStatus::Failed;
            item.error = outcome.text;
            break;
          case Outcome::Kind::Skipped:
            item.status = ConvertStatus::Skipped;
            break;
          case Outcome::Kind::Stalled:
            item.status = ConvertStatus::Stalled;
            item.error = std::string(kStallText);
            break;
          case Outcome::Kind::Stopped:
            // A stopped file is pending again with no progress, so a later run converts it from
            // the start.
            item.status = ConvertStatus::Pending;
            item.progress = 0;
            break;
          case Outcome::Kind::Done: {
            item.out_bytes = outcome.size;
            item.output_version = outcome.version;
            item.progress = 100;
            // Unless the goal is compatibility, the output has to be strictly smaller: 1000 bytes
            // out of 1000 is no gain.
            const bool worth =
                live.queue.settings.goal == ConvertGoal::Compat || item.out_bytes < item.in_bytes;
            if (!worth) {
              item.output_version.reset();
              (void)delete_if_unchanged(item.out, outcome.version);
              item.status = ConvertStatus::Nogain;
            } else if (live.queue.mode == ConvertMode::Review) {
              item.status = ConvertStatus::Done;
            } else if (auto done = apply_converted_item(item); done) {
              applied = std::move(*done);
            } else {
              item.status = ConvertStatus::Failed;
              item.error = done.error().message;
            }
            break;
          }
        }
      }
    }
    if (applied && sink) sink(applied->first, applied->second);
    notify(ConvertUpdate::Item, job.index);
    // A skip meant for the file just settled, or pressed while none was watched, is not carried
    // over to the next file.
    live.skip.store(false);
    // This also catches a stop raised after the worker had already ended, which supervise could no
    // longer see.
    if (live.stop.load()) break;
  }
  {
    std::lock_guard lock(live.mutex);
    live.queue.running = false;
  }
  notify(ConvertUpdate::Queue, 0);
}

// --- the thread ------------------------------------------------------------------------------

void convert_thread_main(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                         bool apply, ConvertNotifier notify, ConvertRunnerServices services) {
  // The sink refers to this local list; that holds because the pass below runs to its end on this
  // thread before the steps are taken.
  ConvertUndoList undo;
  const ConvertJournalSink sink = [&undo](const std::string& source,
                                          const std::string& final_path) {
    undo.record_replace_steps(source, final_path);
  };
  const ConvertNotifier notifier = notify ? notify : [](ConvertUpdate, std::size_t) {};
  if (apply)
    apply_reviewed_conversions(*live, sink, notifier);
  else
    run_convert_queue(*live, sink, notifier, services);
  std::vector<journal::Action> steps = undo.take();
  if (!steps.empty() && !services.data_dir.empty()) {
    // Each replaced file left a trash and a copy step, so four steps stand for two files.
    const std::size_t count = steps.size() / 2;
    if (services.log)
      services.log->send("convert-replace", oplog::Outcome::Ok, true, std::nullopt, count);
    (void)journal::journal_append(services.data_dir, convert_replace_label(count),
                                  journal::Action{journal::act::Batch{std::move(steps)}},
                                  services.log.get());
  }
  if (services.drop_live) services.drop_live();
  lock.release();
}

Result<void> start_convert_runner(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                                  bool apply, ConvertNotifier notify,
                                  ConvertRunnerServices services) {
  // The lock stays with this call until the thread has surely started, so a failed start
  // releases it here.
  auto held = std::make_shared<platform::LockFile>(std::move(lock));
  try {
    // The services are copied into the thread, not moved, because the handler below still needs
    // drop_live when the start fails.
    std::thread([live, held, apply, notify = std::move(notify), services]() mutable {
      convert_thread_main(std::move(live), std::move(*held), apply, std::move(notify),
                          std::move(services));
    }).detach();
  } catch (const std::system_error& e) {
    if (services.drop_live) services.drop_live();
    held->release();
    return fail("無法啟動轉檔程式:" + std::string(e.what()));
  }
  return {};
}

}  // namespace tw::media
