/*
 * Turns a conversion batch into the JSON text of the queue file and back, and builds the plan,
 * state and settings JSON from the same types. Reading goes from the size-limited bytes through
 * the strict parser to queue_from_json, where Members checks each value the batch takes, and the
 * first bad one refuses the whole batch. Writing goes through the record forms to one text, which
 * is measured before it replaces the file. Both directions share the name tables and the key
 * spellings, so they must change together. No function here takes the queue's lock, and the only
 * shared state is the counter behind batch_token.
 */
#include "core/media/convert/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "base/clock.h"
#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/record.h"
#include "base/utf8.h"
#include "core/fs/safe_file.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::media {

namespace {

// The enumerator's number is the index into the table, so an enumeration must count from 0 in the
// order of its names. A value past the end, or a negative one, which becomes a huge size_t, gives
// an empty name instead of reading outside the array.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view();
}

// The inverse of name_in over the same table: the index of the match becomes the enumerator. The
// match is exact, letter case included. Reordering a table without its enumeration would break
// both directions.
template <class E, std::size_t N>
std::optional<E> value_in(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// The progress as the shortest decimal that reads back to the same 32-bit value. A value that is
// no number would be written as null and make the whole file unreadable: it is written as 0.
double progress_for_writing(float progress) {
  if (!std::isfinite(progress)) progress = 0;
  // A float in its shortest form needs about 15 characters at most, as in -1.1754944e-38, so 32
  // cannot run out and the result's error code is not looked at.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, progress);
  // Worked case: 0.1f widened directly is 0.10000000149011612, but its shortest float text is
  // "0.1", and reading that as a double gives 0.1, which is what the file shows.
  double shortest = progress;
  std::from_chars(buf, r.ptr, shortest);
  // The shorter double is used only if narrowing it gives the same float again; otherwise the
  // plain widening, which is exact, is written.
  return static_cast<float>(shortest) == progress ? shortest : static_cast<double>(progress);
}

// The written forms, declared once. Enumerations are written by name; the two stamps are left
// out when absent.
struct SettingsForm {
  // Borrowed, not copied: the form may live only as long as the settings. convert_settings_json
  // builds it as a temporary inside one expression.
  const ConvertSettings& s;
};
struct ItemForm {
  const ConvertItem& i;
};

// The pointer only selects the overload and is never read. The keys must match those in
// convert_settings_from_json: a settings key missing there keeps its default, so a misspelling
// here would lose the value without any error.
auto record_fields(const SettingsForm*) {
  using F = SettingsForm;
  return record<F>(
      "ConvertSettings",
      computed<F>("goal", [](const F& f) { return std::string(convert_goal_name(f.s.goal)); }),
      computed<F>("imageQuality", [](const F& f) { return f.s.image_quality; }),
      computed<F>("audioFmt", [](const F& f) { return f.s.audio_fmt; }),
      computed<F>("audioKbps", [](const F& f) { return f.s.audio_kbps; }),
      computed<F>("videoFactor", [](const F& f) {
        // JSON has no NaN or infinity, and the reader takes nothing but a number here, so the
        // default factor stands in for either.
        return std::isfinite(f.s.video_factor) ? f.s.video_factor : ConvertSettings{}.video_factor;
      }));
}

// Except for the two stamps, item_from_json requires each of these keys, so a key renamed or
// dropped here alone makes every batch with an item unreadable.
auto record_fields(const ItemForm*) {
  using F = ItemForm;
  return record<F>(
      "ConvertItem", computed<F>("id", [](const F& f) { return f.i.id; }),
      computed<F>("src", [](const F& f) { return f.i.src; }),
      computed<F>("kind", [](const F& f) { return std::string(convert_kind_name(f.i.kind)); }),
      computed<F>("ext", [](const F& f) { return f.i.ext; }),
      computed<F>("out", [](const F& f) { return f.i.out; }),
      computed<F>("status",
                  [](const F& f) { return std::string(convert_status_name(f.i.status)); }),
      computed<F>("progress", [](const F& f) { return progress_for_writing(f.i.progress); }),
      computed<F>("inBytes", [](const F& f) { return f.i.in_bytes; }),
      computed<F>("outBytes", [](const F& f) { return f.i.out_bytes; }),
      computed<F>("error", [](const F& f) { return f.i.error; }),
      computed<F>("keep", [](const F& f) { return f.i.keep; }),
      computed<F>("finalPath", [](const F& f) { return f.i.final_path; }),
      computed<F>(
          "sourceVersion", [](const F& f) { return f.i.source_version; }, Absent::omit),
      computed<F>(
          "outputVersion", [](const F& f) { return f.i.output_version; }, Absent::omit));
}

// --- reading ---------------------------------------------------------------------------------

Error missing(std::string_view key, std::string_view where) {
  return Error(fmt::format("missing field `{}` in {}", key, where),
               std::string(io_kind::kInvalidData));
}
Error invalid(std::string_view key, std::string_view where) {
  return Error(fmt::format("invalid value for `{}` in {}", key, where),
               std::string(io_kind::kInvalidData));
}

template <std::size_t N>
Error unknown_name(std::string_view key, std::string_view where, std::string_view got,
                   const std::array<std::string_view, N>& names) {
  // Lists the accepted names in table order, for example: unknown variant `x` for `mode` in the
  // queue, expected one of `a`, `b`.
  std::string expected;
  for (std::size_t i = 0; i < N; ++i)
    expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return Error(fmt::format("unknown variant `{}` for `{}` in {}, expected one of {}",
                           utf8_lossy(got), key, where, expected),
               std::string(io_kind::kInvalidData));
}

// The members of one object of the file, each looked up by key; keys not asked for are skipped.
class Members {
 public:
  static Result<Members> of(const json& value, std::string where) {
    if (!value.is_object())
      return fail(Error(fmt::format("invalid type for {}, expected an object", where),
                        std::string(io_kind::kInvalidData)));
    return Members(value, std::move(where));
  }

  // The pointer leads into the parsed document. A key given as null is found and is not the same
  // as an absent one: the typed readers below refuse null, while version takes it as no stamp.
  const json* find(std::string_view key) const {
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }
  Result<const json*> required(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(missing(key, where_));
    return v;
  }

  // Takes whole numbers from 0 to max. A negative number, a fraction or a float such as 5.0 is
  // refused; the signed case is there for a non-negative value stored as a signed integer.
  Result<std::uint64_t> unsigned_number(const json& v, std::string_view key,
                                        std::uint64_t max) const {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
      return fail(invalid(key, where_));
    const auto n = v.get<std::uint64_t>();
    // Callers narrow the result by a cast, so the bound has to hold before that: with UINT32_MAX,
    // an id of 4294967296 is refused here instead of turning into 0.
    if (n > max) return fail(invalid(key, where_));
    return n;
  }
  // Integers count as numbers too, so a progress written as 40 reads as 40.0.
  Result<double> number(const json& v, std::string_view key) const {
    if (!v.is_number()) return fail(invalid(key, where_));
    return v.get<double>();
  }
  Result<std::string> text(const json& v, std::string_view key) const {
    if (!v.is_string()) return fail(invalid(key, where_));
    return v.get<std::string>();
  }
  Result<bool> boolean(const json& v, std::string_view key) const {
    if (!v.is_boolean()) return fail(invalid(key, where_));
    return v.get<bool>();
  }
  template <class E, std::size_t N>
  Result<E> name(const json& v, std::string_view key,
                 const std::array<std::string_view, N>& names) const {
    if (!v.is_string()) return fail(invalid(key, where_));
    const auto& s = v.get_ref<const std::string&>();
    if (auto e = value_in<E>(names, s)) return *e;
    return fail(unknown_name(key, where_, s, names));
  }
  // A stamp: absent or null gives none.
  Result<std::optional<journal::Version>> version(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    // A stamp that is present but malformed fails the batch instead of passing as absent; the
    // message gains the key and the place.
    auto read = journal::version_from_json(*v);
    if (!read)
      return fail(Error(fmt::format("{} (`{}` in {})", read.error().message, key, where_),
                        std::string(io_kind::kInvalidData)));
    return *read;
  }

  const std::string& where() const { return where_; }

 private:
  // Private, so that of() is the only way in and value_ always points to an object.
  Members(const json& v, std::string where) : value_(&v), where_(std::move(where)) {}
  // Borrowed: the parsed document must outlive this object and each pointer that find returns.
  const json* value_;
  std::string where_;
};

// Reads the fields in a fixed order and stops at the first one that is missing or wrong, so no
// half-filled item reaches the batch.
Result<ConvertItem> item_from_json(const json& value, std::size_t index) {
  // Messages count from 1: items[0] is called "item 1".
  const auto m = TW_TRY(Members::of(value, fmt::format("item {}", index + 1)));
  ConvertItem item;
  item.id = std::uint32_t(TW_TRY(m.unsigned_number(*TW_TRY(m.required("id")), "id", UINT32_MAX)));
  item.src = TW_TRY(m.text(*TW_TRY(m.required("src")), "src"));
  item.kind = TW_TRY(m.name<ConvertKind>(*TW_TRY(m.required("kind")), "kind", kConvertKindNames));
  item.ext = TW_TRY(m.text(*TW_TRY(m.required("ext")), "ext"));
  item.out = TW_TRY(m.text(*TW_TRY(m.required("out")), "out"));
  item.status =
      TW_TRY(m.name<ConvertStatus>(*TW_TRY(m.required("status")), "status", kConvertStatusNames));
  // Read as a double first, because converting a value beyond the float range, such as 1e39, is
  // undefined. The test is a negated <= so that a NaN would fail it as well.
  const double progress = TW_TRY(m.number(*TW_TRY(m.required("progress")), "progress"));
  // A percentage: anything a 32-bit float cannot hold as a finite value is damage.
  if (!(std::fabs(progress) <= double(std::numeric_limits<float>::max())))
    return fail(invalid("progress", m.where()));
  item.progress = static_cast<float>(progress);
  item.in_bytes = TW_TRY(m.unsigned_number(*TW_TRY(m.required("inBytes")), "inBytes", UINT64_MAX));
  item.out_bytes =
      TW_TRY(m.unsigned_number(*TW_TRY(m.required("outBytes")), "outBytes", UINT64_MAX));
  item.error = TW_TRY(m.text(*TW_TRY(m.required("error")), "error"));
  item.keep = TW_TRY(m.boolean(*TW_TRY(m.required("keep")), "keep"));
  item.final_path = TW_TRY(m.text(*TW_TRY(m.required("finalPath")), "finalPath"));
  item.source_version = TW_TRY(m.version("sourceVersion"));
  item.output_version = TW_TRY(m.version("outputVersion"));
  return item;
}

// A key made required here refuses every file written before convert_queue_to_json began to write
// it; only an optional one, like the session, lets older files through.
Result<ConvertQueue> queue_from_json(const json& value) {
  const auto m = TW_TRY(Members::of(value, "the queue"));
  ConvertQueue queue;
  // Without the key the session stays empty; load_convert_queue is what gives such a batch an id.
  if (const json* s = m.find("session")) queue.session = TW_TRY(m.text(*s, "session"));
  // The settings object must be there, though each key inside it may be missing.
  queue.settings = TW_TRY(convert_settings_from_json(*TW_TRY(m.required("settings"))));
  queue.mode = TW_TRY(m.name<ConvertMode>(*TW_TRY(m.required("mode")), "mode", kConvertModeNames));
  const json& items = *TW_TRY(m.required("items"));
  // Checked before the loop, since indexing an object by number would throw instead of giving an
  // error value.
  if (!items.is_array()) return fail(invalid("items", m.where()));
  // Grows with the items actually read, never from a count the file gives.
  for (std::size_t i = 0; i < items.size(); ++i)
    queue.items.push_back(TW_TRY(item_from_json(items[i], i)));
  queue.running = TW_TRY(m.boolean(*TW_TRY(m.required("running")), "running"));
  return queue;
}

// Shared by the reader and the writer. The shift by 20 turns bytes into whole MiB, rounding down.
Error too_large(std::string_view path) {
  return Error(fmt::format("轉檔佇列檔案太大(上限 {} MiB):{}", kMaxConvertQueueBytes >> 20, path),
               std::string(io_kind::kInvalidData));
}

// The file's bytes, read in blocks of 8 KiB; a file that grows past the limit is refused there.
Result<std::optional<std::string>> read_queue_bytes(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) {
    // Only a missing file means no batch. Any other failure to open is passed on, so an existing
    // file that cannot be read is not taken for an absent one.
    if (file.error().kind == io_kind::kNotFound) return std::nullopt;
    return fail(file.error());
  }
  std::string bytes;
  char block[8192];
  for (;;) {
    // A read may give less than a full block; only 0 ends the loop.
    const std::size_t got = TW_TRY(file->read(std::span<char>(block, sizeof block)));
    if (got == 0) break;
    // Tested before the append, so the buffer never exceeds the limit. A file of exactly the limit
    // is accepted, which matches the writer's test.
    if (bytes.size() + got > kMaxConvertQueueBytes) return fail(too_large(path));
    bytes.append(block, got);
  }
  return bytes;
}

}  // namespace

std::string_view convert_goal_name(ConvertGoal goal) { return name_in(kConvertGoalNames, goal); }
std::string_view convert_mode_name(ConvertMode mode) { return name_in(kConvertModeNames, mode); }
std::string_view convert_kind_name(ConvertKind kind) { return name_in(kConvertKindNames, kind); }
std::string_view convert_status_name(ConvertStatus status) {
  return name_in(kConvertStatusNames, status);
}

std::optional<ConvertGoal> convert_goal_of(std::string_view name) {
  return value_in<ConvertGoal>(kConvertGoalNames, name);
}
std::optional<ConvertMode> convert_mode_of(std::string_view name) {
  return value_in<ConvertMode>(kConvertModeNames, name);
}
std::optional<ConvertKind> convert_kind_of(std::string_view name) {
  return value_in<ConvertKind>(kConvertKindNames, name);
}
std::optional<ConvertStatus> convert_status_of(std::string_view name) {
  return value_in<ConvertStatus>(kConvertStatusNames, name);
}

// Brings settings into range: quality 10 becomes 30, 500 kbps becomes 320, a factor of 0.1 becomes
// 0.2, and a format other than exactly "mp3", even "MP3", becomes "m4a".
// convert_settings_from_json does not call this, so settings just read may still lie outside these
// ranges.
ConvertSettings normalize_convert_settings(ConvertSettings s) {
  s.image_quality = std::clamp<std::uint8_t>(s.image_quality, 30, 100);
  s.audio_kbps = std::clamp<std::uint32_t>(s.audio_kbps, 64, 320);
  if (s.audio_fmt != "mp3") s.audio_fmt = "m4a";
  // std::clamp passes a NaN through, which JSON cannot hold.
  s.video_factor = std::isnan(s.video_factor) ? ConvertSettings{}.video_factor
                                              : std::clamp(s.video_factor, 0.2, 1.0);
  return s;
}

// False for a batch without items.
bool has_open_items(const ConvertQueue& queue) {
  return std::any_of(queue.items.begin(), queue.items.end(),
                     [](const ConvertItem& i) { return is_open_status(i.status); });
}

// Process id, time and counter, as in 12-345-0. The process id separates processes running
// together, the time separates runs that get the same id again, and the counter separates calls
// that read the same time.
std::string batch_token() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough: fetch_add gives each call its own number, and no other data depends
  // on the order.
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{}-{}", platform::process_id(), unix_time_ns(), n);
}

// Gives a fresh name beside the source: "/a/b.png" with "jpg" becomes "/a/", the prefix, a token
// and ".jpg". Two calls never agree, so the result has to be stored in the item. It must stay in
// the source's folder under this prefix, or read_convert_queue refuses the batch.
std::string convert_output_path(std::string_view source, std::string_view ext) {
  const std::string name = fmt::format("{}{}.{}", kConvertOutputPrefix, batch_token(), ext);
  // The name after the last '/' is replaced; a bare name has no folder to keep.
  const auto slash = source.rfind('/');
  // Keeping slash + 1 characters keeps the '/' itself, so "/f.png" still gives a path in the root
  // folder.
  const std::string path =
      slash == std::string_view::npos ? name : std::string(source.substr(0, slash + 1)) + name;
  return utf8_lossy(path);
}

ojson convert_settings_json(const ConvertSettings& settings) {
  return record_json<ojson>(SettingsForm{settings});
}

ojson convert_item_json(const ConvertItem& item) { return record_json<ojson>(ItemForm{item}); }

ojson convert_queue_to_json(const ConvertQueue& queue) {
  ojson out = ojson::object();
  out["session"] = queue.session;
  out["settings"] = convert_settings_json(queue.settings);
  out["mode"] = std::string(convert_mode_name(queue.mode));
  ojson items = ojson::array();
  for (const auto& item : queue.items) items.push_back(convert_item_json(item));
  out["items"] = std::move(items);
  out["running"] = queue.running;
  return out;
}

ConvertPlanItem convert_plan_item(const ConvertItem& item) {
  // Filled by position, so the order here must follow the members of ConvertPlanItem.
  return {item.src, item.kind, item.ext, item.in_bytes};
}

// Both keys are written even when their lists are empty. Each file left out is a two-element
// array, path first and then reason.
ojson convert_plan_json(const ConvertPlan& plan) {
  ojson items = ojson::array();
  for (const auto& item : plan.queue.items)
    items.push_back(record_json<ojson>(convert_plan_item(item)));
  ojson left = ojson::array();
  for (const auto& [path, reason] : plan.left_out) left.push_back(ojson::array({path, reason}));
  ojson out = ojson::object();
  out["items"] = std::move(items);
  out["leftOut"] = std::move(left);
  return out;
}

// No batch is answered as JSON null. "readOnly" is added to this answer only; convert_queue_text
// does not write it to the file.
ojson convert_state_json(const ConvertQueue* queue, bool read_only) {
  if (!queue) return ojson(nullptr);
  ojson out = convert_queue_to_json(*queue);
  out["readOnly"] = read_only;
  return out;
}

// Each key is optional and falls back to the default of ConvertSettings, but one that is present
// must have the right type and fit its field: an imageQuality of 300 is refused, not cut down to
// 44. Values that fit are kept without clamping.
Result<ConvertSettings> convert_settings_from_json(const json& value) {
  const auto m = TW_TRY(Members::of(value, "the settings"));
  ConvertSettings s;
  if (const json* v = m.find("goal"))
    s.goal = TW_TRY(m.name<ConvertGoal>(*v, "goal", kConvertGoalNames));
  if (const json* v = m.find("imageQuality"))
    s.image_quality = std::uint8_t(TW_TRY(m.unsigned_number(*v, "imageQuality", UINT8_MAX)));
  if (const json* v = m.find("audioFmt")) s.audio_fmt = TW_TRY(m.text(*v, "audioFmt"));
  if (const json* v = m.find("audioKbps"))
    s.audio_kbps = std::uint32_t(TW_TRY(m.unsigned_number(*v, "audioKbps", UINT32_MAX)));
  if (const json* v = m.find("videoFactor")) s.video_factor = TW_TRY(m.number(*v, "videoFactor"));
  return s;
}

std::string convert_queue_text(const ConvertQueue& queue) {
  return to_json_text(convert_queue_to_json(queue));
}

Result<ConvertQueue> parse_convert_queue(std::string_view text) {
  // The guarded reader: nesting and number limits, a key given twice refused, trailing text
  // other than white space refused, and every failure an error value naming its place.
  const json value = TW_TRY(parse_json_strict(text));
  return queue_from_json(value);
}

// An empty file is not a missing one: its bytes are an empty string, which is not JSON, so the
// answer is an error and not none. Where the items' paths lead is not checked here;
// read_convert_queue adds that.
Result<std::optional<ConvertQueue>> read_convert_queue_file(std::string_view path) {
  auto bytes = TW_TRY(read_queue_bytes(path));
  if (!bytes) return std::nullopt;
  return TW_TRY(parse_convert_queue(*bytes));
}

// Writes the file, unlike convert_queue_to_json, which only builds the value. The whole text is
// built and measured before the file is touched.
Result<void> convert_queue_json(const ConvertQueue& queue, std::string_view path) {
  const std::string text = convert_queue_text(queue);
  // A file the reader would refuse would leave the batch unreadable: the old one is kept.
  if (text.size() > kMaxConvertQueueBytes) return fail(too_large(path));
  // The data folder is the user's own: the new file is private whatever the old one was.
  return fs::replace_file_atomic(path, text, fs::FileAccess::Private);
}

// Swaps the extension for ".lock": "/d/convert-queue.json" has 21 characters, its last name 18
// with the dot at 13, so 16 are kept, giving "/d/convert-queue.lock". The dot is looked for in the
// last name only, so "/a.b/queue" gives "/a.b/queue.lock", and a leading dot is no extension:
// ".queue" gives ".queue.lock". Processes sharing a queue must derive the same name, or their
// locks would not exclude each other.
std::string convert_queue_lock_path(std::string_view queue_path) {
  const std::string_view name = last_name(queue_path);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0
                                    ? queue_path
                                    : queue_path.substr(0, queue_path.size() - (name.size() - dot));
  return std::string(stem) + ".lock";
}

}  // namespace tw::media
