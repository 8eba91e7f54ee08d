#include "core/compare/text_diff.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "base/utf8.h"
#include "core/compare/binary.h"
#include "core/compare/myers.h"
#include "core/textlist/decode.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::compare {

namespace {

constexpr std::string_view kNotTextReason = "檔案內容看起來不是文字(含有 NUL 位元組)";
constexpr std::string_view kChangedWhileReading = "檔案在讀取期間被修改,請再試一次";

std::optional<std::int64_t> modified_of(const platform::FileStat& st) {
  if (st.mtime.sec < 0) return std::nullopt;
  return millis_since_epoch(st.mtime.sec, st.mtime.nsec);
}

std::string path_error(std::string_view path, const Error& e) {
  return std::string(path) + ": " + e.message;
}

// Gives every distinct key one number, shared by both sides, in the order the keys first come.
// An open-addressing table of 8-byte slots (a part of the key's hash and its id) with the keys
// in id order beside it: numbering a file of a few hundred thousand lines costs about one cache
// miss a line, against several through a node-based map.
class KeyIds {
 public:
  explicit KeyIds(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
    keys_.reserve(expected);
  }
  // The id of a key that outlives this object (a line of the file, or a kept key).
  std::uint32_t id(std::string_view key) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    const std::uint64_t h = hash(key);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.id_plus_one == 0) {
        keys_.push_back(key);
        slot = Slot{tag, static_cast<std::uint32_t>(keys_.size())};
        return slot.id_plus_one - 1;
      }
      if (slot.tag == tag && keys_[slot.id_plus_one - 1] == key) return slot.id_plus_one - 1;
    }
  }
  // A folded key, kept here for as long as the ids are.
  std::string_view keep(std::string key) { return kept_.emplace_back(std::move(key)); }

 private:
  struct Slot {
    std::uint32_t tag = 0;          // the high half of the key's hash
    std::uint32_t id_plus_one = 0;  // 0: the slot is free
  };

  static std::uint64_t hash(std::string_view key) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = key.size() * kMul;
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (i < key.size()) {
      // The last eight bytes, overlapping those already taken, when the key has them: a load of
      // fixed size, where a copy of the few left would be a call.
      std::uint64_t w = 0;
      if (key.size() >= 8)
        std::memcpy(&w, key.data() + key.size() - 8, 8);
      else
        for (std::size_t k = i; k < key.size(); ++k)
          w = w << 8 | static_cast<unsigned char>(key[k]);
      h = (h ^ w) * kMul;
    }
    h ^= h >> 32;
    h *= kMul;
    return h ^ (h >> 29);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id_plus_one == 0) continue;
      std::size_t at = hash(keys_[slot.id_plus_one - 1]) & (slots_.size() - 1);
      while (slots_[at].id_plus_one != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::deque<std::string> kept_;
  std::vector<Slot> slots_;
  std::vector<std::string_view> keys_;
};

std::vector<std::uint32_t> scalars(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8_next(text, pos));
  return out;
}

// The byte offsets of each scalar value's start, plus the end.
std::vector<std::size_t> scalar_offsets(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    out.push_back(pos);
    utf8_next(text, pos);
  }
  out.push_back(text.size());
  return out;
}

std::vector<std::string_view> split_keep_cr(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace

Result<TextRead> read_text_for_diff(std::string_view path) {
  auto st = platform::stat_path(path, true);
  if (!st) {
    // A link whose target is gone is no file to compare.
    const auto own = platform::stat_path(path, false);
    if (own && own->is_symlink()) return fail(std::string(path) + " 不是檔案");
    return fail(path_error(path, st.error()));
  }
  if (!st->is_regular()) return fail(std::string(path) + " 不是檔案");
  if (st->size > kTextDiffLimit)
    return fail(std::string(path) + " 太大(" + std::to_string(st->size >> 20) +
                " MB),文字比較上限 8 MB;請改用二進位比較");
  auto opened = platform::open_read_no_wait(path);
  if (!opened) return fail(path_error(path, opened.error()));
  TextRead out{std::string(), st->size, modified_of(*st)};
  // Read straight into the string's room, without filling it first; one byte past the limit
  // tells a file that grew since its size was taken.
  std::optional<Error> failed;
  out.bytes.resize_and_overwrite(kTextDiffLimit + 1, [&](char* p, std::size_t room) {
    std::size_t got = 0;
    while (got < room) {
      auto n = opened->file.read(std::span<char>(p + got, room - got));
      if (!n) {
        failed = n.error();
        return std::size_t{0};
      }
      if (*n == 0) break;
      got += *n;
    }
    return got;
  });
  if (failed) return fail(path_error(path, *failed));
  // A small file gives back the room it did not need (the text may keep this buffer).
  if (out.bytes.capacity() > 2 * out.bytes.size() + 65536) out.bytes.shrink_to_fit();
  return out;
}

std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  // Room for lines of 32 bytes on average (more is made when they are shorter).
  lines.reserve(text.size() / 32 + 1);
  for (std::size_t start = 0; start < text.size();) {
    auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::string normalize_diff_line(std::string_view line, const DiffOptions& options) {
  std::string key;
  if (options.ignore_space) {
    bool pending_space = false;
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t at = pos;
      const char32_t cp = utf8_next(line, pos);
      if (is_white_space(cp)) {
        pending_space = !key.empty();
        continue;
      }
      if (pending_space) key.push_back(' ');
      pending_space = false;
      key.append(line.substr(at, pos - at));
    }
  } else {
    key.assign(line);
  }
  if (options.ignore_case) key = vpath::unicode_lower(key);
  return key;
}

Result<TextOutcome> load_text_for_diff(std::string_view left, std::string_view right,
                                       const DiffOptions& options,
                                       std::chrono::milliseconds budget) {
  auto l = TW_TRY(read_text_for_diff(left));
  auto r = TW_TRY(read_text_for_diff(right));
  for (const auto* side : {&l, &r})
    if (textlist::looks_binary(side->bytes))
      return TextOutcome{NotText{std::string(kNotTextReason)}};
  for (const auto& [path, read] : {std::pair{left, &l}, std::pair{right, &r}}) {
    const auto again = platform::stat_path(path, true);
    if (!again || again->size != read->size || modified_of(*again) != read->modified)
      return fail(std::string(kChangedWhileReading));
  }

  TextDiff d;
  d.bytes_identical = l.bytes == r.bytes;
  // The bytes are not needed past here: UTF-8 text keeps their buffer.
  auto ldec = textlist::decode_text_auto(std::move(l.bytes));
  auto rdec = textlist::decode_text_auto(std::move(r.bytes));
  // The rows point into the texts: they move to where they stay before the lines are split.
  d.left_text = std::make_shared<const std::string>(std::move(ldec.text));
  d.right_text = std::make_shared<const std::string>(std::move(rdec.text));
  const std::string_view ltext = *d.left_text, rtext = *d.right_text;
  const auto llines = split_diff_lines(ltext);
  const auto rlines = split_diff_lines(rtext);
  KeyIds ids(llines.size() + rlines.size());
  // Without an option a line is its own key: no copy of it is made.
  const bool folded = options.ignore_case || options.ignore_space;
  const auto key_of = [&](std::string_view line) {
    return ids.id(folded ? ids.keep(normalize_diff_line(line, options)) : line);
  };
  std::vector<std::uint32_t> lkeys, rkeys;
  lkeys.reserve(llines.size());
  rkeys.reserve(rlines.size());
  for (auto line : llines) lkeys.push_back(key_of(line));
  for (auto line : rlines) rkeys.push_back(key_of(line));

  const auto start = DiffClock::now();
  const auto ops = diff_sequences(lkeys, rkeys, start + budget);
  const auto elapsed = DiffClock::now() - start;

  std::size_t rows = 0;
  for (const auto& op : ops) rows += std::max(op.left_len, op.right_len);
  d.rows.reserve(rows);
  // Rows are made in place and counted as they come.
  auto set_left = [&](DiffRow& row, std::size_t i) {
    row.left_no = static_cast<std::uint32_t>(i + 1);
    row.left = llines[i];
  };
  auto set_right = [&](DiffRow& row, std::size_t j) {
    row.right_no = static_cast<std::uint32_t>(j + 1);
    row.right = rlines[j];
  };
  for (const auto& op : ops) {
    const std::size_t both = op.tag == DiffTag::Equal     ? op.left_len
                             : op.tag == DiffTag::Replace ? std::min(op.left_len, op.right_len)
                                                          : 0;
    const auto paired = op.tag == DiffTag::Equal ? DiffRow::Kind::Equal : DiffRow::Kind::Changed;
    for (std::size_t k = 0; k < both; ++k) {
      DiffRow& row = d.rows.emplace_back(DiffRow{paired});
      set_left(row, op.left_start + k);
      set_right(row, op.right_start + k);
    }
    for (std::size_t k = both; k < op.left_len; ++k)
      set_left(d.rows.emplace_back(DiffRow{DiffRow::Kind::Left}), op.left_start + k);
    for (std::size_t k = both; k < op.right_len; ++k)
      set_right(d.rows.emplace_back(DiffRow{DiffRow::Kind::Right}), op.right_start + k);
    if (paired == DiffRow::Kind::Changed) d.changed += both;
    d.removed += op.left_len - both;
    d.added += op.right_len - both;
  }
  d.lines_equal = d.added == 0 && d.removed == 0 && d.changed == 0;
  d.left_encoding = std::string(ldec.encoding);
  d.right_encoding = std::string(rdec.encoding);
  d.eol_differs = (ltext.find("\r\n") != std::string_view::npos) !=
                  (rtext.find("\r\n") != std::string_view::npos);
  d.left_lines = llines.size();
  d.right_lines = rlines.size();
  d.approximate = elapsed >= budget;
  return TextOutcome{std::move(d)};
}

OcrTextDiff diff_ocr_text(std::string_view before, std::string_view after) {
  OcrTextDiff out;
  const auto start = DiffClock::now();
  const auto blines = split_keep_cr(before);
  const auto alines = split_keep_cr(after);
  KeyIds ids(blines.size() + alines.size());
  std::vector<std::uint32_t> bkeys, akeys;
  for (auto line : blines) bkeys.push_back(ids.id(line));
  for (auto line : alines) akeys.push_back(ids.id(line));
  for (const auto& op : diff_sequences(bkeys, akeys, start + std::chrono::milliseconds(30))) {
    if (op.tag == DiffTag::Equal) continue;
    if (op.left_len != op.right_len) {
      out.lines.push_back({op.left_start, op.left_len, op.right_start, op.right_len});
    } else {
      for (std::size_t k = 0; k < op.left_len; ++k)
        out.lines.push_back({op.left_start + k, 1, op.right_start + k, 1});
    }
  }

  const auto char_start = DiffClock::now();
  const auto bchars = scalars(before);
  const auto achars = scalars(after);
  const auto boff = scalar_offsets(before);
  const auto aoff = scalar_offsets(after);
  auto slice = [](std::string_view text, const std::vector<std::size_t>& off, std::size_t s,
                  std::size_t n) { return std::string(text.substr(off[s], off[s + n] - off[s])); };
  for (const auto& op :
       diff_sequences(bchars, achars, char_start + std::chrono::milliseconds(60))) {
    const bool changed = op.tag != DiffTag::Equal;
    if (op.left_len)
      out.before.push_back({slice(before, boff, op.left_start, op.left_len), changed});
    if (op.right_len)
      out.after.push_back({slice(after, aoff, op.right_start, op.right_len), changed});
  }
  return out;
}

}  // namespace tw::compare
