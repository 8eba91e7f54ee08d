/*
 * Turns the page's JSON into patches, stopping at the first wrong value with a text that says what
 * was expected. `patches_from_json` puts the failing index before the message of
 * `patch_from_json`, and the list comes back whole or not at all.
 */
#include "core/hexedit/patch_args.h"

#include <fmt/format.h>

namespace tw::hexedit {

namespace {

Result<std::uint64_t> offset_of(const json& v) {
  // Tested first because offsets above INT64_MAX do not fit the signed read below. Floating-point
  // numbers fail both tests, even 1.0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return fail("patch offset: expected an unsigned 64-bit integer");
}

Result<std::string> bytes_of(const json& v) {
  if (!v.is_array()) return fail("patch bytes: expected an array of byte values");
  std::string out;
  out.reserve(v.size());
  for (const auto& b : v) {
    // An unsigned value too large for int64 turns negative in the second test and is still
    // refused.
    const bool in_range =
        (b.is_number_unsigned() && b.get<std::uint64_t>() <= 255) ||
        (b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255);
    if (!in_range) return fail("patch bytes: expected integers 0-255");
    out.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

}  // namespace

Result<Patch> patch_from_json(const json& value) {
  if (value.is_object()) {
    // Keys other than these two are ignored.
    const auto offset = value.find("offset");
    const auto bytes = value.find("bytes");
    if (offset == value.end() || bytes == value.end())
      return fail("patch: expected the keys offset and bytes");
    return Patch{TW_TRY(offset_of(*offset)), TW_TRY(bytes_of(*bytes))};
  }
  if (value.is_array() && value.size() == 2)
    return Patch{TW_TRY(offset_of(value[0])), TW_TRY(bytes_of(value[1]))};
  return fail("patch: expected {offset, bytes} or [offset, bytes]");
}

Result<std::vector<Patch>> patches_from_json(const json& value) {
  if (!value.is_array()) return fail("patches: expected an array");
  std::vector<Patch> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto p = patch_from_json(value[i]);
    if (!p) return fail(fmt::format("patches[{}]: {}", i, p.error().message));
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace tw::hexedit
