#pragma once
// One step of the text lister's find: a bounded stretch of a file searched from an origin towards
// a limit, line by line on decoded text, answering a hit or where to continue. The page makes
// the steps, wraps around the file and shows the progress; nothing is kept between steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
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
};

struct FindHit {
  std::uint64_t line_start = 0;  // the byte offset of the segment holding the match
  std::uint64_t col = 0;         // in UTF-16 code units of the segment's decoded text
  std::uint64_t len = 0;         // in UTF-16 code units
  bool operator==(const FindHit&) const = default;
};

struct FindStep {
  std::optional<FindHit> hit;
  std::string encoding;
  std::uint64_t next = 0;  // where a further step in the same direction continues
  bool done = false;       // no hit, and the stretch up to the limit is exhausted
};

Result<FindStep> view_find_step(std::string_view path, const FindArgs& args,
                                const platform::CodePages& pages);

// The first (or, with `last`, the last) match of `needle` in `text`, as (col, len) in UTF-16
// code units; characters are compared one by one, after lowering each when case is ignored.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_in_line(std::string_view text,
                                                                    std::string_view needle,
                                                                    bool match_case,
                                                                    bool whole_word, bool last);

}  // namespace tw::lister
