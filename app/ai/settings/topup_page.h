#pragma once
// The top-up page's template (topup_page.html, compiled in): placeholders __LANG__, __SDK__ and
// __CFG__. The configuration arrives as a JSON data block (never run), so the page's one script
// stays the same text and the page's policy names it by its hash.

#include <cstddef>
#include <string_view>

namespace tw::app {

namespace gate {
extern const char kTopupTemplateText[];
extern const std::size_t kTopupTemplateTextSize;
}  // namespace gate

inline std::string_view topup_template() {
  return {gate::kTopupTemplateText, gate::kTopupTemplateTextSize};
}

}  // namespace tw::app
