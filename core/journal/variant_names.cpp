/*
 * Turns a name into its index in a fixed list, or into an error that lists the accepted names. The
 * JSON readers check the value's shape first and then share one matcher.
 */
#include "core/journal/variant_names.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tw::journal {

Result<std::size_t> match_variant(std::string_view value, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == value) return i;
  std::string expected;
  for (auto n : names) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", n);
  // The value may come from raw bytes, so invalid UTF-8 is replaced before it enters the message.
  return fail(fmt::format("unknown variant `{}`, expected one of {}", utf8_lossy(value), expected));
}

Result<std::size_t> variant_from_json(const json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) return fail("invalid type, expected a variant name");
  return match_variant(value.get_ref<const std::string&>(), names);
}

Result<std::size_t> mouse_button_from_bytes(std::string_view raw) {
  return match_variant(raw, kMouseButtons);
}

Result<std::pair<std::size_t, json>> auth_kind_from_json(const json& value) {
  if (value.is_string())
    return std::pair{TW_TRY(match_variant(value.get_ref<const std::string&>(), kAuthKinds)),
                     json(nullptr)};
  // The size check comes first, so begin() points at the one key there is.
  if (value.is_object() && value.size() == 1)
    return std::pair{TW_TRY(match_variant(value.begin().key(), kAuthKinds)), value.begin().value()};
  return fail("invalid type, expected a variant name or a map with one key");
}

}  // namespace tw::journal
