#include "core/rename/apply.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>

#include "base/io_kind.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/safe_file.h"
#include "core/oplog/oplog.h"
#include "core/settings/files.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"
#include "platform/lock_file.h"
#include "platform/this_process.h"

namespace tw::rename {

namespace {

struct WorkItem {
  const RenamePreview* row;
  std::string target;
  std::string temp;
};

// A move made while putting things back; a failure there is told after the first error, so the
// user knows which item did not come back.
struct Undo {
  const MoveStep& move;
  std::string lines;
  void operator()(const std::string& from, const std::string& to) {
    if (auto moved = move(from, to); !moved)
      lines += fmt::format("\n無法還原 {}(留在 {}):{}", to, from, moved.error().message);
  }
};

// --- the plan of a batch that goes through temporary names ----------------------------------

constexpr std::string_view kPlanPrefix = "rename-batch-";
constexpr std::string_view kPlanSuffix = ".json";
constexpr std::string_view kLockSuffix = ".lock";
// Far above any batch the page can send; a larger file is not a plan of ours.
constexpr std::uint64_t kMaxPlanBytes = 256u << 20;

struct PlanItem {
  std::string from, temp, to;
  std::uint64_t dev = 0, ino = 0;
};
inline auto record_fields(const PlanItem*) {
  return record<PlanItem>("PlanItem", field("from", &PlanItem::from),
                          field("temp", &PlanItem::temp), field("to", &PlanItem::to),
                          field("dev", &PlanItem::dev), field("ino", &PlanItem::ino));
}

// A plan file: the moves of one batch, read back by `parse_plan` after a crash.
struct PlanDoc {
  std::vector<PlanItem> items;
};
inline auto record_fields(const PlanDoc*) {
  return record<PlanDoc>("PlanDoc", field("items", &PlanDoc::items));
}

std::string join_dir(std::string_view dir, std::string_view name) {
  return fmt::format("{}/{}", dir == "/" ? "" : dir, name);
}

std::string plan_text(const std::vector<PlanItem>& items) {
  return to_json_text(record_json(PlanDoc{items}));
}

// The items of a plan file's text; nothing for a text that is not a plan of ours. Each item's
// three names must lie in one folder and its temporary name be one the batch gives, so a plan
// can move nothing anywhere else.
std::optional<std::vector<PlanItem>> parse_plan(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto items = doc->find("items");
  if (items == doc->end() || !items->is_array()) return std::nullopt;
  std::vector<PlanItem> out;
  for (const auto& v : *items) {
    if (!v.is_object()) return std::nullopt;
    PlanItem item;
    for (auto [key, into] :
         {std::pair{"from", &item.from}, {"temp", &item.temp}, {"to", &item.to}}) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_string()) return std::nullopt;
      *into = it->get<std::string>();
    }
    for (auto [key, into] : {std::pair{"dev", &item.dev}, {"ino", &item.ino}}) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
      *into = it->get<std::uint64_t>();
    }
    const std::string parent = parent_text(item.from);
    if (parent.empty() || parent_text(item.temp) != parent || parent_text(item.to) != parent ||
        !last_component(item.temp).starts_with(".tw-tmp-") || last_component(item.from).empty() ||
        last_component(item.to).empty())
      return std::nullopt;
    out.push_back(std::move(item));
  }
  return out;
}

// The plan of a running batch, written before its first move; removed when the batch ends.
class PlanFile {
 public:
  static Result<PlanFile> write(std::string_view dir, std::uint64_t ns,
                                const std::vector<WorkItem>& work) {
    PlanFile plan;
    TW_TRY(platform::ensure_private_dir(dir));
    const std::string stem = fmt::format("{}{}-{}", kPlanPrefix, platform::process_id(), ns);
    plan.lock_path_ = join_dir(dir, stem + std::string(kLockSuffix));
    plan.path_ = join_dir(dir, stem + std::string(kPlanSuffix));
    // Held for as long as the batch runs: a start meanwhile leaves the plan alone.
    plan.lock_ = TW_TRY(platform::LockFile::acquire(plan.lock_path_));
    std::vector<PlanItem> items;
    items.reserve(work.size());
    for (const auto& w : work) {
      auto st = platform::stat_path(w.row->path, false);
      if (!st) {
        plan.remove();
        return std::unexpected(std::move(st.error()));
      }
      items.push_back({w.row->path, w.temp, w.target, st->dev, st->ino});
    }
    if (auto written =
            fs::replace_file_atomic(plan.path_, plan_text(items), fs::FileAccess::Private);
        !written) {
      plan.remove();
      return std::unexpected(std::move(written.error()));
    }
    return plan;
  }
  PlanFile() = default;
  PlanFile(PlanFile&& o) noexcept
      : path_(std::exchange(o.path_, {})),
        lock_path_(std::exchange(o.lock_path_, {})),
        lock_(std::move(o.lock_)) {}
  PlanFile& operator=(PlanFile&&) = delete;
  ~PlanFile() { remove(); }

  // Leaves the plan for the next start, which brings out the items a failed batch could not
  // put back.
  void keep() {
    path_.clear();
    lock_path_.clear();
    lock_.release();
  }

 private:
  void remove() {
    if (!path_.empty()) (void)platform::remove_file(path_);
    if (!lock_path_.empty()) (void)platform::remove_file(lock_path_);
    lock_.release();
    path_.clear();
    lock_path_.clear();
  }
  std::string path_, lock_path_;
  platform::LockFile lock_;
};

// --- recovery ----------------------------------------------------------------------------------

enum class Where { Temp, New, Old, Gone };

bool is_item(const std::string& path, const PlanItem& item) {
  auto st = platform::stat_path(path, false);
  return st && st->dev == item.dev && st->ino == item.ino;
}

Where where_is(const PlanItem& item) {
  if (is_item(item.temp, item)) return Where::Temp;
  if (is_item(item.to, item)) return Where::New;
  if (is_item(item.from, item)) return Where::Old;
  return Where::Gone;
}

// A free visible name beside `path`: "name (2).ext", "name (3).ext", ...
std::string numbered_name(const std::string& path, int n) {
  const std::string name = last_component(path);
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  return sibling_path(path, fmt::format("{} ({}){}", stem, n, ext));
}

// Moves an item from its temporary name to `first`, else `second`, else a numbered name beside
// `first`; never over anything. Answers where it went, or nothing when it stays hidden.
std::optional<std::string> bring_out(const PlanItem& item, const std::string& first,
                                     const std::string& second) {
  if (fs::move_file_no_replace(item.temp, first)) return first;
  if (fs::move_file_no_replace(item.temp, second)) return second;
  for (int n = 2; n < 1000; ++n) {
    const std::string other = numbered_name(first, n);
    auto moved = fs::move_file_no_replace(item.temp, other);
    if (moved) return other;
    if (moved.error().kind != io_kind::kAlreadyExists) break;
  }
  return std::nullopt;
}

struct Recovered {
  bool finished = false;
  std::uint64_t moved = 0;
  bool all_where_meant = true;  // every item reached the name the recovery chose for it
  bool hidden_left = false;
};

Recovered recover_plan(const std::vector<PlanItem>& items) {
  std::vector<Where> at;
  at.reserve(items.size());
  for (const auto& item : items) at.push_back(where_is(item));
  Recovered r;
  // Finishing is safe when no item is still at its old name: then no old name is needed back
  // for another item's new one.
  r.finished = std::none_of(at.begin(), at.end(), [](Where w) { return w == Where::Old; });
  if (r.finished) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (at[i] != Where::Temp) continue;
      auto went = bring_out(items[i], items[i].to, items[i].from);
      if (!went) r.hidden_left = true;
      if (went) ++r.moved;
      if (!went || *went != items[i].to) r.all_where_meant = false;
    }
    return r;
  }
  // Back through the temporary names, as a failed batch goes back: an item at its new name may
  // hold another item's old one.
  for (std::size_t i = items.size(); i-- > 0;) {
    if (at[i] != Where::New) continue;
    if (fs::move_file_no_replace(items[i].to, items[i].temp)) {
      at[i] = Where::Temp;
    } else {
      r.all_where_meant = false;  // it stays at its new name, which the user can see
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (at[i] != Where::Temp) continue;
    auto went = bring_out(items[i], items[i].from, items[i].to);
    if (!went) r.hidden_left = true;
    if (went) ++r.moved;
    if (!went || *went != items[i].from) r.all_where_meant = false;
  }
  return r;
}

void log_recovery(std::string_view data_dir, const Recovered& r) {
  using oplog::Outcome;
  const auto level = oplog::level_from_settings_file(join_dir(data_dir, "settings.json"));
  if (level == oplog::Level::Off) return;
  const Outcome outcome = r.hidden_left        ? Outcome::Failed
                          : !r.all_where_meant ? Outcome::Partial
                                               : Outcome::Ok;
  const auto entry =
      oplog::oplog_entry_new(r.finished ? "rename-batch-finished" : "rename-batch-rolled-back",
                             outcome, true, std::nullopt, r.moved);
  (void)oplog::oplog_write_entry(oplog::log_dir(data_dir), oplog::kSizeLimit, entry);
}

}  // namespace

std::size_t recover_rename_batches(std::string_view data_dir) {
  auto dir = platform::DirStream::open(data_dir);
  if (!dir) return 0;
  std::vector<std::string> stems;
  while (auto next = dir->next()) {
    if (!*next) continue;
    const std::string& name = (**next).name;
    if (name.starts_with(kPlanPrefix) && name.ends_with(kPlanSuffix))
      stems.push_back(name.substr(0, name.size() - kPlanSuffix.size()));
  }
  std::size_t handled = 0;
  for (const auto& stem : stems) {
    const std::string plan_path = join_dir(data_dir, stem + std::string(kPlanSuffix));
    const std::string lock_path = join_dir(data_dir, stem + std::string(kLockSuffix));
    // A batch still running holds its lock; a lock file gone means its batch ended.
    std::optional<platform::LockFile> lock;
    if (auto taken = platform::LockFile::try_acquire(lock_path)) {
      if (!*taken) continue;
      lock = std::move(*taken);
    } else if (taken.error().kind != io_kind::kNotFound) {
      continue;
    }
    auto bytes = settings::read_file_bytes(plan_path, kMaxPlanBytes);
    if (!bytes) continue;  // gone meanwhile: another start handled it
    auto items = parse_plan(*bytes);
    Recovered r;
    if (items) {
      r = recover_plan(*items);
      log_recovery(data_dir, r);
      ++handled;
    }
    // A plan that is not ours is removed too: nothing can be done with it. One that still leaves
    // an item hidden stays for the next start.
    if (r.hidden_left) continue;
    (void)platform::remove_file(plan_path);
    (void)platform::remove_file(lock_path);
  }
  return handled;
}

std::string rename_error_text(std::string_view old_name, std::string_view new_name,
                              const Error& error) {
  if (error.kind == io_kind::kAlreadyExists)
    return fmt::format(fmt::runtime(kTakenSincePreviewText), old_name, new_name);
  return fmt::format("{}: {}", old_name, error.message);
}

std::string temp_rename_name(std::uint64_t ns, std::size_t index) {
  return fmt::format(".tw-tmp-{}-{}", ns, index);
}

Result<std::vector<PathPair>> rename_batch_apply(const std::vector<RenamePreview>& rows,
                                                 const MoveStep& move_step, const FoldsCase& folds,
                                                 std::string_view plan_dir) {
  const MoveStep move = move_step ? move_step : MoveStep(fs::move_file_no_replace);
  std::vector<WorkItem> work;
  for (const auto& row : rows)
    if (row.status == RenameStatus::Ok && row.new_name != row.old_name)
      work.push_back({&row, sibling_path(row.path, row.new_name), {}});
  std::vector<PathPair> done;
  if (work.empty()) return done;

  bool two_phase = false;
  std::set<std::string> old_keys;
  for (const auto& w : work) {
    const std::string parent = parent_text(w.row->path);
    const bool fold = !parent.empty() && folds(parent);
    old_keys.insert(rename_key(w.row->path, w.row->old_name, fold));
    if (vpath::unicode_lower(w.row->new_name) == vpath::unicode_lower(w.row->old_name))
      two_phase = true;
  }
  for (const auto& w : work) {
    const std::string parent = parent_text(w.row->path);
    const bool fold = !parent.empty() && folds(parent);
    if (old_keys.contains(rename_key(w.row->path, w.row->new_name, fold))) two_phase = true;
  }

  Undo undo{move, {}};
  std::optional<PlanFile> plan;
  auto failed = [&](std::string text) -> Result<std::vector<PathPair>> {
    if (!undo.lines.empty() && plan) plan->keep();
    return fail(text + undo.lines);
  };

  if (!two_phase) {
    for (const auto& w : work) {
      if (auto moved = move(w.row->path, w.target); !moved) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) undo(it->second, it->first);
        return failed(rename_error_text(w.row->old_name, w.row->new_name, moved.error()));
      }
      done.emplace_back(w.row->path, w.target);
    }
    return done;
  }

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  for (std::size_t i = 0; i < work.size(); ++i)
    work[i].temp = sibling_path(work[i].row->path, temp_rename_name(ns, i));
  if (!plan_dir.empty()) {
    auto written = PlanFile::write(plan_dir, ns, work);
    if (!written) return fail(written.error().message);
    plan.emplace(std::move(*written));
  }

  for (std::size_t i = 0; i < work.size(); ++i) {
    if (auto moved = move(work[i].row->path, work[i].temp); !moved) {
      for (std::size_t k = i; k-- > 0;) undo(work[k].temp, work[k].row->path);
      return failed(rename_error_text(work[i].row->old_name, work[i].row->new_name, moved.error()));
    }
  }
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (auto moved = move(work[i].temp, work[i].target); !moved) {
      // Back through the temporary names: an item that took another's name (a swap) could not
      // be moved straight back while that other item still holds its old name.
      for (std::size_t k = i; k-- > 0;) undo(work[k].target, work[k].temp);
      for (std::size_t k = 0; k < work.size(); ++k) undo(work[k].temp, work[k].row->path);
      return failed(rename_error_text(last_component(work[i].row->path),
                                      last_component(work[i].target), moved.error()));
    }
    done.emplace_back(work[i].row->path, work[i].target);
  }
  return done;
}

}  // namespace tw::rename
