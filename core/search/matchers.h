#pragma once
// The name matchers of a search. A name pattern is either one regular expression, or a list of
// pieces separated by ';': a piece with '*' or '?' is a wildcard that must match the whole name,
// a piece without them matches anywhere in the name. Letter case counts only when asked.
// Patterns are compiled by RE2, whose matching time grows linearly with the name, so no pattern
// a page sends can make a search hang.

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/search/query.h"

namespace re2 {
class RE2;
}

namespace tw::search {

class NameMatchers {
 public:
  NameMatchers();
  ~NameMatchers();
  NameMatchers(NameMatchers&&) noexcept;
  NameMatchers& operator=(NameMatchers&&) noexcept;

  // From the query's `name`, `nameRegex` and `caseSensitive`. A pattern RE2 refuses fails with
  // kBadPatternText followed by RE2's own description.
  static Result<NameMatchers> build(const SearchQuery& query);

  // True when there is no filter or any one pattern matches somewhere in `name`.
  bool matches(std::string_view name) const;
  bool empty() const { return patterns_.empty(); }

 private:
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

inline constexpr std::string_view kBadPatternText = "名稱的規則運算式有誤:";

}  // namespace tw::search
