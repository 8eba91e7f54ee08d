#pragma once
// One step of the text lister's find: a bounded stretch of a file searched from an origin towards
// a limit, line by line on decoded text, answering a hit or where to continue. The page makes
// the steps, wraps around the file and shows the progress; nothing is kept between steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "core/lister/encodings.h"

namespace tw::lister {

struct FindArgs {
  std::string needle;
  bool match_case = false;
  bool whole_word = false;
  std::uint64_t origin = 0;
  std::uint64_t limit = 0;  // forward: origin < limit; backward: limit is the lower end
  bool backward = false;
  std::uint64_t budget = 0;  // raised to at least 64 KiB
  std::optional<std::string> encoding;
  std::string language;  // the interface language, for the automatic encoding
};

struct FindHit {
  std::uint64_t line_start = 0;  // the byte offset of the segment holding the match
  std::uint64_t col = 0;         // in UTF-16 code units of the segment's decoded text
  std::uint64_t len = 0;         // in UTF-16 code units
  bool operator==(const FindHit&) const = default;
};

inline auto record_fields(const FindHit*) {
  return record<FindHit>("FindHit", field("lineStart", &FindHit::line_start),
                         field("col", &FindHit::col), field("len", &FindHit::len));
}

struct FindStep {
  std::optional<FindHit> hit;
  std::string encoding;
  std::uint64_t next = 0;  // where a further step in the same direction continues
  bool done = false;       // no hit, and the stretch up to the limit is exhausted
};

inline auto record_fields(const FindStep*) {
  return record<FindStep>("FindStep", field("hit", &FindStep::hit), field("next", &FindStep::next),
                          field("done", &FindStep::done), field("encoding", &FindStep::encoding));
}

Result<FindStep> view_find_step(std::string_view path, const FindArgs& args,
                                const platform::CodePages& pages);

// The hex view's find: where `pattern` next lies in the file. Forward, the first match that
// starts at or after `from`; backward, the last one that ends at or before `from`. Nothing for
// an empty pattern or no match. The file is read in windows of 1 MiB plus the pattern's length
// that overlap by the pattern's length, so a match across a window's edge is found, and no more
// than one window is held.
Result<std::optional<std::uint64_t>> find_bytes(std::string_view path, std::string_view pattern,
                                                std::uint64_t from, bool backward);

// The first (or, with `last`, the last) match of `needle` in `text`, as (col, len) in UTF-16
// code units; characters are compared one by one, after lowering each when case is ignored.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_in_line(std::string_view text,
                                                                    std::string_view needle,
                                                                    bool match_case,
                                                                    bool whole_word, bool last);

}  // namespace tw::lister
