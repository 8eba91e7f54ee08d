#pragma once
// Line-by-line compare of two local text files for the editor's compare view, and the character
// compare of a page's raw and corrected OCR text. Both line up their sequences with our Myers
// difference (myers.h) under a deadline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "base/utf8.h"

namespace tw::compare {

// Files above this are refused for the text compare (the byte compare takes them).
inline constexpr std::uint64_t kTextDiffLimit = 8ull << 20;

struct TextRead {
  std::string bytes;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};

// The whole file, at most kTextDiffLimit bytes; the failure text names the path.
Result<TextRead> read_text_for_diff(std::string_view path);

// Lines split at LF, one CR dropped from each end; a final LF makes no empty last line.
std::vector<std::string_view> split_diff_lines(std::string_view text);

struct DiffOptions {
  bool ignore_case = false;
  bool ignore_space = false;
};

// The key a line is compared by: white-space runs made one space and the ends trimmed
// (ignore_space), then full Unicode lower case (ignore_case).
std::string normalize_diff_line(std::string_view line, const DiffOptions& options);

// A row's lines point into the decoded texts its TextDiff holds (a copy of the TextDiff shares
// them): a row is not kept apart from its TextDiff.
struct DiffRow {
  enum class Kind : std::uint8_t { Equal, Left, Right, Changed };
  Kind kind = Kind::Equal;
  std::optional<std::uint32_t> left_no, right_no;
  std::optional<std::string_view> left, right;
};

inline constexpr std::string_view kDiffRowKindNames[] = {"equal", "left", "right", "changed"};

inline auto record_fields(const DiffRow*) {
  using R = DiffRow;
  // The lines are file text: written as valid UTF-8 whatever they hold.
  const auto lossy = [](const std::optional<std::string_view>& t) {
    return t ? std::optional<std::string>(utf8_lossy(*t)) : std::nullopt;
  };
  return record<R>(
      "DiffRow",
      computed<R>("kind", [](const R& r) { return kDiffRowKindNames[static_cast<int>(r.kind)]; }),
      // The side a row does not have is left out: no number, no text.
      field("leftNo", &R::left_no, Absent::omit),
      computed<R>(
          "left", [=](const R& r) { return lossy(r.left); }, Absent::omit),
      field("rightNo", &R::right_no, Absent::omit),
      computed<R>(
          "right", [=](const R& r) { return lossy(r.right); }, Absent::omit));
}

struct TextDiff {
  std::vector<DiffRow> rows;
  // The decoded texts of both files, which the rows' lines point into.
  std::shared_ptr<const std::string> left_text, right_text;
  bool bytes_identical = false;
  bool lines_equal = false;
  std::string left_encoding, right_encoding;
  bool eol_differs = false;
  std::uint64_t left_lines = 0, right_lines = 0;
  std::uint64_t added = 0, removed = 0, changed = 0;
  bool approximate = false;
};

inline auto record_fields(const TextDiff*) {
  using D = TextDiff;
  // Written after its tag ("type": "text"), as the line compare's text shape.
  return record<D>("TextDiff", field("rows", &D::rows), field("bytesIdentical", &D::bytes_identical),
                   field("linesEqual", &D::lines_equal), field("leftEncoding", &D::left_encoding),
                   field("rightEncoding", &D::right_encoding), field("eolDiffers", &D::eol_differs),
                   field("leftLines", &D::left_lines), field("rightLines", &D::right_lines),
                   field("added", &D::added), field("removed", &D::removed),
                   field("changed", &D::changed), field("approximate", &D::approximate));
}

struct NotText {
  std::string reason;
};

inline auto record_fields(const NotText*) {
  return record<NotText>("NotText", field("reason", &NotText::reason));
}

using TextOutcome = std::variant<TextDiff, NotText>;

inline constexpr std::chrono::seconds kTextDiffBudget{10};

// Reads, checks and compares the two files; `budget` bounds the search (the result is then
// `approximate`).
Result<TextOutcome> load_text_for_diff(std::string_view left, std::string_view right,
                                       const DiffOptions& options,
                                       std::chrono::milliseconds budget = kTextDiffBudget);

struct OcrSegment {
  std::string text;
  bool changed = false;
  bool operator==(const OcrSegment&) const = default;
};

struct OcrLineRange {
  std::size_t before_start = 0, before_count = 0, after_start = 0, after_count = 0;
  bool operator==(const OcrLineRange&) const = default;
};

struct OcrTextDiff {
  std::vector<OcrSegment> before, after;
  std::vector<OcrLineRange> lines;
};

OcrTextDiff diff_ocr_text(std::string_view before, std::string_view after);

}  // namespace tw::compare
