#pragma once
// The extraction's member source over the program's archive readers (zip, tar, tar.gz, gz).

#include <functional>
#include <string_view>

#include "core/archive/reader.h"
#include "core/extract/source.h"
#include "core/fs/archive.h"

namespace tw::extract {

// The reader options (remembered password, name encoding) for an archive path.
using ArchiveOptionsOf = std::function<archive::ArchiveOptions(std::string_view archive)>;

// The archive's file as the location seam finds it (the backend that holds it, a server's
// included, and its path there), for an archive's location text.
using ArchiveFileOf = std::function<Result<fs::ArchiveSource>(std::string_view archive)>;

// Opens local archive files through the archive readers, with the options `options_of` gives.
SourceOpener archive_reader_opener(ArchiveOptionsOf options_of);
// Opens archive files wherever `file_of` finds them, read through their backends.
SourceOpener archive_reader_opener(ArchiveOptionsOf options_of, ArchiveFileOf file_of);

// The member source of an opened reader.
MemberSourcePtr reader_source(archive::ArchiveReaderPtr reader, bool password_given);

}  // namespace tw::extract
