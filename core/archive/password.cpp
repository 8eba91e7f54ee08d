/*
 * Tests a password by decoding a real member with it, picking the smallest encrypted one within
 * the limit so that the test stays cheap.
 */
#include "core/archive/password.h"

#include "core/archive/options.h"
#include "core/archive/rar_reader.h"
#include "core/archive/reader.h"
#include "core/archive/zip_data.h"

namespace tw::archive {

Result<void> check_archive_password(const fs::ArchiveSource& source, std::string_view password,
                                    const CancelToken& cancel) {
  const ArchiveKind kind = archive_kind_by_name(source.text);
  if (kind == ArchiveKind::Rar) return check_rar_password(source, password, cancel);
  if (kind != ArchiveKind::Zip && kind != ArchiveKind::SevenZip) return {};
  // The remembered encoding stays in use and only the password is replaced, in this local copy, so
  // a failed test leaves the session's options as they were.
  ArchiveOptions options = archive_session_options(source.text);
  options.password = std::string(password);
  auto reader = TW_TRY(open_archive(source, kind, options, cancel));
  return check_reader_password(*reader, cancel);
}

Result<void> check_reader_password(ArchiveReader& reader, const CancelToken& cancel) {
  const auto entries = TW_TRY(reader.entries(cancel));
  std::optional<std::size_t> smallest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e.encrypted || e.is_dir || e.size > kPasswordCheckLimit) continue;
    // The comparison is strict, so the first of equals wins: encrypted sizes 500, 20 and 20 select
    // index 1, which open_member then takes.
    if (!smallest || e.size < entries[*smallest].size) smallest = i;
  }
  if (!smallest) return {};
  auto data = TW_TRY(reader.open_member(*smallest, cancel));
  char buf[64 * 1024];
  // To the end, so the member's CRC is checked as well as the password's verifier.
  while (TW_TRY(data->read(buf, cancel)) > 0) {
  }
  return {};
}

}  // namespace tw::archive
