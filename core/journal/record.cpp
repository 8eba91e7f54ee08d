/*
 * Converts undo journal records between the structs of the header and JSON, and makes the stamps
 * that identify a file from its metadata. Reading runs downwards: a record reads its action, the
 * action picks its fields by kind, and small typed readers check each value; the first failure
 * returns at once through TW_TRY, so a caller gets a whole value or an error. Writing goes through
 * one shared template and then treats the texts in one of two ways, refusing bad UTF-8 or
 * replacing it. The functions share no mutable state.
 */
#include "core/journal/record.h"

#include <fmt/format.h>

#include <limits>
#include <type_traits>
#include <variant>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::journal {

namespace {

Error missing(std::string_view name) { return Error(fmt::format("missing field `{}`", name)); }
// Used for a value that is present but unusable: wrong type, wrong array length or number out of
// range. An absent member gets the message above instead.
Error invalid(std::string_view name) { return Error(fmt::format("invalid type for `{}`", name)); }

// The fields of a record or object read either from a JSON object by name or from an array in
// declared order (at most `count` elements).
class Fields {
 public:
  // `count` limits arrays only. An object passes whatever keys it has, which is how unknown keys
  // get skipped.
  static Result<Fields> of(const json& value, std::string_view what, std::size_t count) {
    if (value.is_object()) return Fields(value);
    if (value.is_array()) {
      // Only a surplus is refused here. With a count of 3, four elements fail at once, while two
      // pass and the third field is later found missing by `required`.
      if (value.size() > count)
        return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                what, count));
      return Fields(value);
    }
    return fail(fmt::format("invalid type, expected {}", what));
  }
  // The field, or null when it is missing.
  const json* get(std::string_view name, std::size_t index) const {
    // An object is searched by name and ignores the index; an array does the reverse. A member
    // that holds JSON null is still returned as a pointer, so callers that accept null must test
    // for it themselves.
    if (value_->is_object()) {
      auto it = value_->find(name);
      return it == value_->end() ? nullptr : &*it;
    }
    return index < value_->size() ? &(*value_)[index] : nullptr;
  }
  const json& value() const { return *value_; }

 private:
  explicit Fields(const json& v) : value_(&v) {}
  // Borrowed, not owned: the JSON value must outlive this object and the pointers that `get` hands
  // out.
  const json* value_;
};

// Checks presence only. A member holding null passes and is then refused by the typed reader as an
// invalid type.
Result<const json*> required(const Fields& f, std::string_view name, std::size_t index) {
  const json* v = f.get(name, index);
  if (!v) return fail(missing(name));
  return v;
}

Result<std::uint64_t> u64(const json& v, std::string_view name) {
  // The JSON parser stores non-negative integers as unsigned, so this accepts 5 but refuses -5 and
  // 5.0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return fail(invalid(name));
}

Result<std::int64_t> i64(const json& v, std::string_view name) {
  // The library counts unsigned numbers as integers too, so they are excluded here and get the
  // range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  // Checked before the cast: 9223372036854775807 is accepted, one more is an error rather than a
  // negative number.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return std::int64_t(v.get<std::uint64_t>());
  return fail(invalid(name));
}

Result<std::uint32_t> u32(const json& v, std::string_view name) {
  auto n = TW_TRY(u64(v, name));
  // Without this check 4294967296 would be cut down to 0 by the cast.
  if (n > UINT32_MAX) return fail(invalid(name));
  return std::uint32_t(n);
}

Result<std::string> text(const json& v, std::string_view name) {
  if (!v.is_string()) return fail(invalid(name));
  return v.get<std::string>();
}

Result<std::string> req_text(const Fields& f, std::string_view name, std::size_t index) {
  return text(*TW_TRY(required(f, name, index)), name);
}

Result<bool> boolean(const json& v, std::string_view name) {
  if (!v.is_boolean()) return fail(invalid(name));
  return v.get<bool>();
}

Result<std::vector<std::string>> texts(const json& v, std::string_view name) {
  if (!v.is_array()) return fail(invalid(name));
  std::vector<std::string> out;
  // One element that is not a string fails the whole list; nothing is skipped.
  for (const auto& e : v) out.push_back(TW_TRY(text(e, name)));
  return out;
}

Result<std::vector<PathPair>> pairs(const json& v, std::string_view name) {
  if (!v.is_array()) return fail(invalid(name));
  std::vector<PathPair> out;
  for (const auto& e : v) {
    // The size is tested before e[0] and e[1] are touched, because indexing a const JSON array
    // past its end is not checked.
    if (!e.is_array() || e.size() != 2) return fail(invalid(name));
    // Each part into a variable of its own: a TW_TRY that returns in the middle of an
    // initializer leaves what the earlier parts built undestroyed.
    auto from = TW_TRY(text(e[0], name));
    auto to = TW_TRY(text(e[1], name));
    out.emplace_back(std::move(from), std::move(to));
  }
  return out;
}

Result<Digest> digest(const json& v, std::string_view name) {
  // Exactly 32 numbers are needed, so the loop can index without further checks and no byte of the
  // digest is left at its zero default.
  if (!v.is_array() || v.size() != 32) return fail(invalid(name));
  Digest out{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto b = TW_TRY(u64(v[i], name));
    if (b > 255) return fail(invalid(name));
    out[i] = std::uint8_t(b);
  }
  return out;
}

Result<Identity> identity(const json& v) {
  auto f = TW_TRY(Fields::of(v, "struct Identity", 3));
  // TW_TRY may stand inside this initializer because the parts are plain integers with nothing to
  // destroy. The braces evaluate left to right, so the first bad field in declared order is the
  // one reported.
  return Identity{TW_TRY(u32(*TW_TRY(required(f, "volume", 0)), "volume")),
                  TW_TRY(u32(*TW_TRY(required(f, "high", 1)), "high")),
                  TW_TRY(u32(*TW_TRY(required(f, "low", 2)), "low"))};
}

Result<Backup> backup(const json& v) {
  auto f = TW_TRY(Fields::of(v, "struct Backup", 2));
  auto path = TW_TRY(req_text(f, "path", 0));
  auto sum = TW_TRY(digest(*TW_TRY(required(f, "digest", 1)), "digest"));
  return Backup{std::move(path), sum};
}

// An optional member: missing or null gives none.
template <class F>
auto optional_of(const json* v, F read)
    -> Result<std::optional<typename decltype(read(*v))::value_type>> {
  // Only absence and null mean none. A value that is present but malformed goes to `read`, and its
  // error is passed on.
  if (!v || v->is_null()) return std::nullopt;
  return TW_TRY(read(*v));
}

Result<Receipt> receipt(const json& v) {
  auto f = TW_TRY(Fields::of(v, "struct Receipt", 4));
  Receipt r;
  r.path = TW_TRY(req_text(f, "path", 0));
  r.identity = TW_TRY(identity(*TW_TRY(required(f, "identity", 1))));
  r.digest = TW_TRY(digest(*TW_TRY(required(f, "digest", 2)), "digest"));
  r.backup = TW_TRY(optional_of(f.get("backup", 3), backup));
  return r;
}

Result<Kept> kept(const json& v) {
  auto f = TW_TRY(Fields::of(v, "struct Kept", 5));
  Kept k;
  k.path = TW_TRY(req_text(f, "path", 0));
  k.backup = TW_TRY(req_text(f, "backup", 1));
  k.ranges = TW_TRY(boolean(*TW_TRY(required(f, "ranges", 2)), "ranges"));
  k.before = TW_TRY(req_text(f, "before", 3));
  k.after = TW_TRY(optional_of(f.get("after", 4), version_from_json));
  return k;
}

// --- writing ---------------------------------------------------------------------------------

// Records, actions and stamps are written from their declared fields into `J`: the file form
// (`json`, whose objects keep their keys in byte order) and the page form (`ordered_json`,
// declared order) come from the same declarations. Texts that are not UTF-8 fail the file form
// (a path the undo could not name again must not be stored changed) and are shown with U+FFFD
// in the page form. Every text in these records is a path or a label; the keys and kind names
// are ASCII.

bool texts_valid(const json& value) {
  // Iterating over an object visits its values, not its keys, so keys are not examined.
  if (value.is_string()) return utf8_valid(value.get_ref<const std::string&>());
  if (!value.is_structured()) return true;
  for (const auto& item : value)
    if (!texts_valid(item)) return false;
  return true;
}

void make_texts_valid(ojson& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Changes the string in place, and only when needed, so valid text stays byte for byte the
    // same.
    if (!utf8_valid(text)) text = utf8_lossy(text);
  } else if (value.is_structured()) {
    for (auto& item : value) make_texts_valid(item);
  }
}

template <class T>
Result<json> file_form(const T& value) {
  json out = record_json<json>(value);
  // The check covers the finished tree, so one bad path deep in a batch step fails the entire
  // record.
  if (!texts_valid(out)) return fail(std::string(kInvalidPathText));
  return out;
}

// Unlike the file form this cannot report an error: bad text is repaired, so the result may name a
// path that differs from the real one.
template <class T>
ojson page_form(const T& value) {
  ojson out = record_json<ojson>(value);
  make_texts_valid(out);
  return out;
}

}  // namespace

// --- Version -------------------------------------------------------------------------------

json version_to_json(const Version& v) { return record_json<json>(v); }

Result<Version> version_from_json(const json& value) {
  auto f = TW_TRY(Fields::of(value, "struct Version", 4));
  // Stricter than the other readers: an array of three fails even though the fourth field,
  // change_time, may be null. In the object form id and change_time may be left out.
  if (value.is_array() && value.size() < 4)
    return fail(
        fmt::format("invalid length {}, expected struct Version with 4 elements", value.size()));
  Version v;
  const json* id = f.get("id", 0);
  if (id && !id->is_null()) {
    // Expects [volume, [16 bytes]]. The tests run in this order so that element 1 is only indexed
    // once the outer array is known to hold two.
    if (!id->is_array() || id->size() != 2 || !(*id)[1].is_array() || (*id)[1].size() != 16)
      return fail(invalid("id"));
    FileId fid;
    fid.volume = TW_TRY(u64((*id)[0], "id"));
    for (std::size_t i = 0; i < 16; ++i) {
      auto b = TW_TRY(u64((*id)[1][i], "id"));
      if (b > 255) return fail(invalid("id"));
      fid.id[i] = std::uint8_t(b);
    }
    v.id = fid;
  }
  v.len = TW_TRY(u64(*TW_TRY(required(f, "len", 1)), "len"));
  // The member is 128 bits wide, but the writer clamps it to 64, so a signed 64-bit read covers
  // every written value.
  v.modified_ns = TW_TRY(i64(*TW_TRY(required(f, "modified_ns", 2)), "modified_ns"));
  const json* ct = f.get("change_time", 3);
  if (ct && !ct->is_null()) v.change_time = TW_TRY(i64(*ct, "change_time"));
  return v;
}

Version version_of_stat(const platform::FileStat& st) {
  Version v;
  FileId fid;
  fid.volume = st.dev;
  // Lowest byte first: inode 0x1234 gives id[0] = 0x34 and id[1] = 0x12. Bytes 8 to 15 keep the
  // zeros of FileId's default.
  for (int i = 0; i < 8; ++i) fid.id[i] = std::uint8_t(st.ino >> (8 * i));
  v.id = fid;
  v.len = st.size;
  // The cast comes before the multiplication so that the product is computed in 128 bits. 2 s and
  // 5 ns give 2000000005.
  v.modified_ns = __int128(st.mtime.sec) * 1'000'000'000 + st.mtime.nsec;
  v.change_time = st.ctime.sec * 1'000'000'000 + st.ctime.nsec;
  return v;
}

Result<std::optional<Version>> file_version_of_path(std::string_view path) {
  auto st = platform::stat_path(path, /*follow_links=*/false);
  if (!st) {
    // A missing item (or a missing folder on the way) has no stamp; that is no error.
    if (st.error().kind == io_kind::kNotFound) return std::optional<Version>();
    return fail(st.error());
  }
  return std::optional<Version>(version_of_stat(*st));
}

Result<Version> file_version_of_handle(const platform::File& file) {
  return version_of_stat(TW_TRY(file.stat()));
}

// --- actions -------------------------------------------------------------------------------

Result<json> action_to_json(const Action& action) { return file_form(action); }

ojson action_for_page(const Action& action) { return page_form(action); }

namespace {

// The number of fields after `kind` in the array form.
constexpr std::size_t kFieldCounts[14] = {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 3, 1, 1};

// The result is a position in kActionKinds, which `action_from_json` uses for both the field count
// and the switch.
Result<std::size_t> kind_index(const json& kind, bool allow_index) {
  if (kind.is_string()) {
    const auto& name = kind.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kActionKinds.size(); ++i)
      if (kActionKinds[i] == name) return i;
    std::string expected;
    for (auto k : kActionKinds) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", k);
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
  }
  // With 14 kinds, 13 is taken as batch and 14 is refused.
  if (allow_index && kind.is_number_unsigned() && kind.get<std::uint64_t>() < kActionKinds.size())
    return std::size_t(kind.get<std::uint64_t>());
  return fail(invalid("kind"));
}

}  // namespace

Result<Action> action_from_json(const json& value, bool allow_index) {
  // The kind has to be found before the fields are wrapped, since the permitted array length
  // depends on it. An empty array leaves this null and is reported as a missing kind.
  const json* kind = nullptr;
  if (value.is_object()) {
    auto it = value.find("kind");
    if (it != value.end()) kind = &*it;
  } else if (value.is_array() && !value.empty()) {
    kind = &value[0];
  } else if (!value.is_array()) {
    return fail(invalid("action"));
  }
  if (!kind) return fail(missing("kind"));
  const std::size_t k = TW_TRY(kind_index(*kind, allow_index));
  // In the array form the fields follow the kind, so field i sits at index i + 1.
  auto f = TW_TRY(Fields::of(value, "an action", kFieldCounts[k] + 1));
  // In ["sftpCopy", "/a", "/b"] the destination is field 1 and so is read from element 2. In the
  // object form the index plays no part.
  auto field = [&](std::string_view name, std::size_t i) { return required(f, name, i + 1); };
  Action a;
  // The case numbers follow the order of kActionKinds, kFieldCounts and the variant; a new or
  // moved kind must change all of them together.
  switch (k) {
    case 0:
      a.kind = act::Rename{TW_TRY(pairs(*TW_TRY(field("pairs", 0)), "pairs"))};
      break;
    case 1:
      a.kind = act::Move{TW_TRY(pairs(*TW_TRY(field("pairs", 0)), "pairs"))};
      break;
    case 2:
      a.kind = act::Copy{TW_TRY(texts(*TW_TRY(field("created", 0)), "created"))};
      break;
    case 3:
      a.kind = act::Mkdir{TW_TRY(text(*TW_TRY(field("path", 0)), "path"))};
      break;
    case 4:
      a.kind = act::Trash{TW_TRY(texts(*TW_TRY(field("paths", 0)), "paths"))};
      break;
    case 5:
      a.kind = act::ReplaceFromTrash{TW_TRY(texts(*TW_TRY(field("paths", 0)), "paths"))};
      break;
    case 6:
      a.kind = act::SftpPermissions{TW_TRY(texts(*TW_TRY(field("paths", 0)), "paths"))};
      break;
    case 7: {
      auto source = TW_TRY(text(*TW_TRY(field("source", 0)), "source"));
      auto destination = TW_TRY(text(*TW_TRY(field("destination", 1)), "destination"));
      a.kind = act::SftpCopy{std::move(source), std::move(destination)};
      break;
    }
    case 8: {
      auto sources = TW_TRY(texts(*TW_TRY(field("sources", 0)), "sources"));
      auto destination = TW_TRY(text(*TW_TRY(field("destination", 1)), "destination"));
      a.kind = act::SftpArchive{std::move(sources), std::move(destination)};
      break;
    }
    case 9: {
      act::SftpTextEdit e;
      e.path = TW_TRY(text(*TW_TRY(field("path", 0)), "path"));
      // `field` would turn an absent backup into an error, so this calls `get` directly and adds
      // the one for the kind by hand: field 1 sits at index 2.
      e.backup =
          TW_TRY(optional_of(f.get("backup", 2), [](const json& v) { return text(v, "backup"); }));
      a.kind = std::move(e);
      break;
    }
    case 10:
      a.kind = act::AiTextEdit{TW_TRY(receipt(*TW_TRY(field("receipt", 0))))};
      break;
    case 11: {
      auto archive = TW_TRY(text(*TW_TRY(field("archive", 0)), "archive"));
      auto backup = TW_TRY(text(*TW_TRY(field("backup", 1)), "backup"));
      auto after = TW_TRY(version_from_json(*TW_TRY(field("after", 2))));
      a.kind = act::ArchiveRewrite{std::move(archive), std::move(backup), after};
      break;
    }
    case 12:
      a.kind = act::FileRewrite{TW_TRY(kept(*TW_TRY(field("kept", 0))))};
      break;
    // Reached only for 13, batch, because `kind_index` returns nothing above it.
    default: {
      const json& steps = *TW_TRY(field("steps", 0));
      if (!steps.is_array()) return fail(invalid("steps"));
      act::Batch b;
      // Recursion lets a step be a batch itself. Steps keep their order, and one that cannot be
      // read fails the whole action.
      for (const auto& step : steps) b.steps.push_back(TW_TRY(action_from_json(step, true)));
      a.kind = std::move(b);
    }
  }
  return a;
}

// --- records -------------------------------------------------------------------------------

Result<json> record_to_json(const Record& r) { return file_form(r); }

ojson record_for_page(const Record& r) { return page_form(r); }

// The indices follow the order in `record_fields` (id, label, at), not that of the struct, where
// `at` stands before `label`.
Result<Record> record_from_json(const json& value) {
  auto f = TW_TRY(Fields::of(value, "struct Record", 6));
  Record r;
  r.id = TW_TRY(u64(*TW_TRY(required(f, "id", 0)), "id"));
  r.label = TW_TRY(req_text(f, "label", 1));
  r.at = TW_TRY(i64(*TW_TRY(required(f, "at", 2)), "at"));
  // allow_index stays false here, so a record's own action must give its kind by name.
  r.action = TW_TRY(action_from_json(*TW_TRY(required(f, "action", 3))));
  // The writer leaves this member out when the list is empty, so absence is normal and gives an
  // empty list.
  if (const json* cv = f.get("createdVersions", 4); cv && !cv->is_null()) {
    if (!cv->is_array()) return fail(invalid("createdVersions"));
    for (const auto& e : *cv) {
      if (!e.is_array() || e.size() != 2) return fail(invalid("createdVersions"));
      auto path = TW_TRY(text(e[0], "createdVersions"));
      // A null second element records a path without a stamp; the entry itself is kept.
      auto version = TW_TRY(optional_of(&e[1], version_from_json));
      r.created_versions.emplace_back(std::move(path), version);
    }
  }
  // When absent or null the flag keeps its default, false.
  if (const json* m = f.get("moveLayoutRecorded", 5); m && !m->is_null())
    r.move_layout_recorded = TW_TRY(boolean(*m, "moveLayoutRecorded"));
  return r;
}

// Takes the array itself, not the object around it. One unreadable record discards those already
// read; an empty array gives an empty list.
Result<std::vector<Record>> journal_records_from_json(const json& records) {
  if (!records.is_array()) return fail(invalid("records"));
  std::vector<Record> out;
  for (const auto& value : records) out.push_back(TW_TRY(record_from_json(value)));
  return out;
}

}  // namespace tw::journal
