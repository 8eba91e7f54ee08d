/*
 * Keeps the undo journal as one JSON document that is read, changed in memory and written back
 * whole. Text goes through a shape check, then the real parse, then decoding record by record;
 * values that do not decode are carried along, up to a limit, and written out again.
 * journal_append shows the full order: lock, load, choose an id, stamp, trim, save. When a load
 * finds damaged content it puts that content aside before handing back an empty journal, so the
 * save that follows does not destroy the last copy.
 */
#include "core/journal/journal.h"

#include <errno.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <span>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "base/paths.h"
#include "core/fs/safe_file.h"
#include "core/oplog/oplog.h"
#include "platform/fs.h"

namespace tw::journal {

namespace {

constexpr std::size_t kMaxDepth = 128;

// The kind matters as much as the text: journal_load sets a journal aside only for kInvalidData
// and passes other errors on, so an ordinary I/O failure must not be reported through this
// function.
Error unreadable() {
  return Error(std::string(kUnreadableText), std::string(io_kind::kInvalidData));
}

// The file's bytes up to kMaxJournalBytes; `whole` is false when there were more.
struct CappedBytes {
  std::string bytes;
  bool whole = true;
};
Result<CappedBytes> read_capped(platform::File& file) {
  CappedBytes out;
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t at = out.bytes.size();
    // Reads at most one byte past the cap, which is enough to tell a file of exactly
    // kMaxJournalBytes (the last request is for 1 byte and gets 0) from a longer one. The loop
    // goes on only while the size is within the cap, so `want` is at least 1 and a count of 0
    // means the end of the file.
    const std::size_t want = std::min(kChunk, kMaxJournalBytes + 1 - at);
    out.bytes.resize(at + want);
    const std::size_t got = TW_TRY(file.read(std::span<char>(out.bytes.data() + at, want)));
    out.bytes.resize(at + got);
    if (got == 0) return out;
    if (out.bytes.size() > kMaxJournalBytes) {
      out.bytes.resize(kMaxJournalBytes);
      out.whole = false;
      return out;
    }
  }
}

// Checks what the document reader does not: nesting no deeper than 128 levels, and no key given
// twice in the top-level object (inside a record a repeated key keeps its last value).
class ShapeCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    // Depth 1 is the inside of the top-level object; keys of records sit deeper and are not
    // compared.
    if (depth_ != 1) return true;
    if (std::find(top_keys_.begin(), top_keys_.end(), k) != top_keys_.end()) return false;
    top_keys_.push_back(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Counts the container being opened, so the top-level one is level 1 and the 129th makes this
  // return false, which stops the parse.
  bool enter() { return ++depth_ <= kMaxDepth; }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  std::vector<std::string> top_keys_;
};

Result<json> parse_journal_text(std::string_view text) {
  try {
    ShapeCheck check;
    // The final `true` makes the parse strict: text after the closing bracket is an error. This
    // pass builds no values, so a document that is nested too deeply is refused before parse_json
    // sees it.
    if (!json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true))
      return fail(unreadable());
    auto value = parse_json(text);
    if (!value) return fail(unreadable());
    return std::move(*value);
  } catch (const std::exception&) {
    return fail(unreadable());
  }
}

// Values with no usable id (not an object, id missing, negative or not an integer) get 0 and so
// sort to the front.
std::uint64_t sort_key(const json& value) {
  if (value.is_object()) {
    auto it = value.find("id");
    if (it != value.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
  }
  return 0;
}

// Wall-clock milliseconds since the Unix epoch: 1 s and 500'000'000 ns give 1500. The clock can be
// set back, so order among records rests on ids and not on this time.
std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void stamps_into(const Action& action, CreatedVersions& out) {
  if (const auto* copy = std::get_if<act::Copy>(&action.kind)) {
    for (const auto& path : copy->created) {
      // A stamp that could not be taken is recorded as none, like an item already gone.
      auto v = file_version_of_path(path);
      out.emplace_back(path, v ? *v : std::nullopt);
    }
  } else if (const auto* batch = std::get_if<act::Batch>(&action.kind)) {
    // Batches may hold batches; the recursion appends to the same list, which keeps the stamps in
    // step order. Actions other than copies and batches add nothing.
    for (const auto& step : batch->steps) stamps_into(step, out);
  }
}

}  // namespace

std::string journal_path(std::string_view data_dir) { return join_path(data_dir, "journal.json"); }

Result<platform::LockFile> journal_lock(std::string_view data_dir) {
  // The lock file lives inside this folder, so the folder has to exist first.
  TW_TRY(platform::create_dir_all(data_dir));
  return platform::LockFile::acquire(join_path(data_dir, "journal.lock"));
}

Result<Journal> journal_from_text(std::string_view text) {
  const json top = TW_TRY(parse_journal_text(text));
  // Both pointers point into `top`, which must stay alive until the loop below is done. They stay
  // null when a member is missing, and that makes the whole text unreadable.
  const json* next_id = nullptr;
  const json* records = nullptr;
  if (top.is_object()) {
    if (auto it = top.find("next_id"); it != top.end()) next_id = &*it;
    if (auto it = top.find("records"); it != top.end()) records = &*it;
  } else if (top.is_array() && top.size() == 2) {
    next_id = &top[0];
    records = &top[1];
  }
  if (!next_id || !records || !next_id->is_number_unsigned() || !records->is_array())
    return fail(unreadable());

  Journal journal;
  journal.next_id = next_id->get<std::uint64_t>();
  for (const auto& value : *records) {
    if (auto record = record_from_json(value)) {
      journal.records.push_back(std::move(*record));
    } else if (journal.unread.size() < kMaxUnread) {
      journal.unread.push_back(value);
    }
  }
  return journal;
}

Result<std::string> journal_text(const Journal& journal) {
  std::vector<std::pair<std::uint64_t, json>> values;
  values.reserve(journal.records.size() + journal.unread.size());
  for (const auto& record : journal.records) {
    auto value = record_to_json(record);
    // One record that cannot be written fails the whole text, so a save cannot silently leave it
    // out.
    if (!value) return fail(std::move(value.error()).with_kind(std::string(io_kind::kInvalidData)));
    values.emplace_back(record.id, std::move(*value));
  }
  for (const auto& value : journal.unread) values.emplace_back(sort_key(value), value);
  // Readable records were added first, so the stable sort keeps them ahead of unread values with
  // the same id.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = fmt::format("{{\"next_id\":{},\"records\":[", journal.next_id);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    out += to_json_text(values[i].second);
  }
  out += "]}";
  return out;
}

Result<Journal> journal_read(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) {
    if (file.error().kind == io_kind::kNotFound) return Journal{};
    return fail(file.error());
  }
  const CappedBytes read = TW_TRY(read_capped(*file));
  if (!read.whole) return fail(unreadable());
  return journal_from_text(read.bytes);
}

Result<LoadedJournal> journal_load(std::string_view path) {
  auto read = journal_read(path);
  if (read) return LoadedJournal{std::move(*read), std::nullopt};
  if (read.error().kind != io_kind::kInvalidData) return fail(read.error());

  // The failed read kept no bytes, so the file is read again for its raw content.
  auto file = TW_TRY(platform::File::open_read(path));
  const CappedBytes capped = TW_TRY(read_capped(file));
  const std::string& bytes = capped.bytes;
  // For an overlarge file the digest covers just the first kMaxJournalBytes bytes.
  const std::string copy = fmt::format("{}.corrupt-{}", path, blake3_hex(bytes).substr(0, 12));
  // A name that is already taken counts as set aside; its content is not compared or rewritten.
  // Links are not followed, so a dangling link also counts as taken.
  auto existing = platform::stat_path(copy, /*follow_links=*/false);
  if (!existing && !capped.whole) {
    // Too large to copy (it may have no end): the item itself, a link left a link, moves aside.
    if (existing.error().kind != io_kind::kNotFound) return fail(existing.error());
    TW_TRY(platform::rename_no_replace(path, copy));
    (void)platform::sync_parent_dir(copy);
  } else if (!existing) {
    if (existing.error().kind != io_kind::kNotFound) return fail(existing.error());
    auto out = TW_TRY(platform::File::create_new(copy, 0600));
    // Each step runs only if the one before it worked, and the first error is kept. The copy is
    // synced before success is reported, because the next save replaces the original.
    auto written = out.write_all(bytes);
    if (written) written = out.sync();
    if (written) written = out.close();
    // A partial copy must go, or the next load would find the name taken and treat the content as
    // already kept.
    if (!written) {
      out = platform::File();
      (void)platform::remove_file(copy);
      return fail(written.error());
    }
    (void)platform::sync_parent_dir(copy);
  }
  return LoadedJournal{Journal{}, copy};
}

Result<void> journal_save(const Journal& journal, std::string_view path) {
  TW_TRY(platform::create_dir_all(platform::parent_of(path)));
  // The text is built before the journal file is touched, so a record that cannot be written
  // leaves the old file as it was.
  const std::string text = TW_TRY(journal_text(journal));
  // The atomic replace keeps the permissions of the file it replaces, so a journal that does
  // not exist yet is first made as an empty private file.
  auto created = platform::File::create_new(path, 0600);
  if (!created && created.error().kind != io_kind::kAlreadyExists) return fail(created.error());
  return fs::replace_file_atomic(path, text);
}

std::optional<Record> journal_take(Journal& journal, std::uint64_t id) {
  auto it = std::find_if(journal.records.begin(), journal.records.end(),
                         [&](const Record& r) { return r.id == id; });
  if (it == journal.records.end()) return std::nullopt;
  // The change is in memory until the caller saves. next_id stays as it is, so the id taken out is
  // not given out again.
  Record out = std::move(*it);
  journal.records.erase(it);
  return out;
}

CreatedVersions journal_action_stamps(const Action& action) {
  CreatedVersions out;
  stamps_into(action, out);
  return out;
}

std::uint64_t journal_append(std::string_view data_dir, std::string_view label, Action action,
                             oplog::OperationLog* log) {
  auto note_failure = [&](std::string_view operation) {
    if (log) log->send(operation, oplog::Outcome::Failed, true);
  };
  // `lock` lives until the function returns and so covers load, change and save; released earlier,
  // another program's append could be overwritten.
  auto lock = journal_lock(data_dir);
  if (!lock) {
    note_failure("journal-write");
    return 0;
  }
  const std::string path = journal_path(data_dir);
  auto loaded = journal_load(path);
  if (!loaded) {
    note_failure("journal-write");
    return 0;
  }
  if (loaded->set_aside) note_failure("journal-reset");
  Journal& journal = loaded->journal;

  // A record id is never handed out twice while the journal lives: a next_id that lags behind
  // the ids in the file (written by hand, or by an older program) is moved past them, so an id
  // a page still holds cannot come to name another record.
  std::uint64_t highest = journal.next_id;
  // With next_id 1, a record 4 and an unread value with id 9, `highest` ends at 9 and the new id
  // is 10.
  for (const auto& r : journal.records) highest = std::max(highest, r.id);
  for (const auto& v : journal.unread) highest = std::max(highest, sort_key(v));
  // Adding 1 here would wrap to 0, the value that tells the caller nothing was written.
  if (highest == UINT64_MAX) {
    note_failure("journal-write");
    return 0;
  }
  const std::uint64_t id = highest + 1;
  journal.next_id = id;

  Record record;
  record.id = id;
  record.at = now_ms();
  record.label = std::string(label);
  // The stamps must be taken before the next line moves `action` away.
  record.created_versions = journal_action_stamps(action);
  record.action = std::move(action);
  record.move_layout_recorded = true;
  journal.records.push_back(std::move(record));
  // Trims from the front, by position: 251 records lose the first 51. Unread values are not
  // counted.
  if (journal.records.size() > kMaxRecords)
    journal.records.erase(journal.records.begin(),
                          journal.records.end() - std::ptrdiff_t(kMaxRecords));

  if (!journal_save(journal, path)) {
    note_failure("journal-write");
    return 0;
  }
  return id;
}

}  // namespace tw::journal
