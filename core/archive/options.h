#pragma once
// The archive options the user gave during this run of the program: a password and a name
// encoding per archive, kept in memory only (never written anywhere), for at most 32 archives.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/archive/reader.h"

namespace tw::archive {

inline constexpr std::size_t kRememberedArchives = 32;

// The key under which an archive's options and cached contents are found: its location text
// without trailing separators. Letter case counts: two archives whose names differ only in case
// are two archives on Linux.
std::string archive_options_key(std::string_view path);

// Copies of the remembered password and encoding of the archive, or both absent.
ArchiveOptions archive_session_options(std::string_view path);

// Remembers a password that is given and not empty; otherwise forgets the remembered one. The
// encoding is not touched.
void archive_remember_password(std::string_view path, std::optional<std::string> password);

// Remembers the encoding label exactly as given once the name decoder accepts it (else its
// refusal, "不支援的檔名編碼:{}", and nothing changes); an absent, empty or "auto" label forgets it.
// The password is not touched.
Result<void> archive_remember_encoding(std::string_view path, std::optional<std::string> label);

}  // namespace tw::archive
