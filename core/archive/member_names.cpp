/*
 * Turns the raw names and DOS times of a parsed zip directory into the values listings use.
 * Labels, decoding and time conversion are left to textlist. Detection makes one guess per
 * directory, so its legacy names are all read alike.
 */
#include "core/archive/member_names.h"

#include "core/textlist/member_names.h"

namespace tw::archive {

Result<void> check_name_encoding(std::string_view label) {
  TW_TRY(textlist::parse_name_encoding(label));
  return {};
}

Result<std::vector<std::string>> decode_directory_names(const ZipDirectory& dir,
                                                        const std::optional<std::string>& label) {
  const textlist::NameEncoding encoding = TW_TRY(textlist::parse_name_encoding(
      label ? std::optional<std::string_view>(*label) : std::nullopt));
  // The detector sees the names that are not UTF-8, once for the whole directory.
  textlist::NameSample sample;
  if (encoding.kind == textlist::NameEncoding::Kind::Auto)
    for (const auto& m : dir.members)
      if (!sample.add(m.raw_name)) break;
  // The sample is empty under a fixed label or when no name needed guessing; Gbk then merely fills
  // the argument.
  const textlist::Encoding guessed = sample.empty() ? textlist::Encoding::Gbk : sample.guess();
  std::vector<std::string> out;
  out.reserve(dir.members.size());
  for (const auto& m : dir.members)
    out.push_back(textlist::decode_member_name(m.raw_name, encoding, guessed));
  return out;
}

std::optional<std::int64_t> zip_member_time(const ZipMember& member) {
  return textlist::dos_time_to_unix_ms(member.dos_date, member.dos_time);
}

}  // namespace tw::archive
