#pragma once
// Archives as locations: the resolver the seam asks for the inside of an archive, and the
// read-only backend it opens over the archive's member list, so a panel lists, reads and walks
// a folder inside a zip, tar, tar.gz or gz as it does any other folder.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/reader.h"
#include "core/fs/archive.h"
#include "core/fs/backend.h"
#include "core/vpath/entry.h"

namespace tw::archive {

// What every changing operation inside an archive answers in this build.
inline constexpr std::string_view kArchiveReadOnlyText = "壓縮檔內的項目目前只能瀏覽和讀取";

// The children of one folder level of a flat member list: the members directly in `folder`
// ('/'-separated, no leading or trailing '/', empty for the root) and the folders that deeper
// members imply, in byte order of their names. A folder wins over a file of the same name;
// otherwise the first member of a name wins; an implied folder takes the time of the first
// member that implied it.
std::vector<vpath::Entry> archive_dir_children(const std::vector<ArchiveEntry>& members,
                                               std::string_view folder);

// The resolver that opens zip, tar, tar.gz and gz archives with the options the user gave them
// during this run (`archive_session_options`).
fs::ArchiveResolverPtr make_archive_resolver();

// The backend of the inside of one archive over its member list (read once by the resolver).
fs::FileBackendPtr make_archive_backend(fs::ArchiveSource source, ArchiveKind kind,
                                        ArchiveOptions options,
                                        std::shared_ptr<const std::vector<ArchiveEntry>> members);

}  // namespace tw::archive
