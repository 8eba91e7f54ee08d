#pragma once
// The extraction's member source over the program's archive readers (zip, tar, tar.gz, gz).

#include <functional>
#include <string_view>

#include "core/archive/reader.h"
#include "core/extract/source.h"

namespace tw::extract {

// The reader options (remembered password, name encoding) for an archive path.
using ArchiveOptionsOf = std::function<archive::ArchiveOptions(std::string_view archive)>;

// Opens local archive files through the archive readers, with the options `options_of` gives.
SourceOpener archive_reader_opener(ArchiveOptionsOf options_of);

// The member source of an opened reader.
MemberSourcePtr reader_source(archive::ArchiveReaderPtr reader, bool password_given);

}  // namespace tw::extract
