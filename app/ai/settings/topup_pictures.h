#pragma once
// The top-up page's pictures, compiled in from topup_pictures/ (made by
// scripts/make-topup-pictures from screenshots of our own pages): the logo and one screenshot per
// page language and feature.

#include <optional>
#include <string_view>

namespace tw::app {

// The logo, a PNG image.
std::string_view topup_logo();
// The WebP screenshot of `name` ("compare", "duplicates", ...) for the page language `dir`
// ("zh" or "en"); none for any other pair.
std::optional<std::string_view> topup_screenshot(std::string_view dir, std::string_view name);

}  // namespace tw::app
