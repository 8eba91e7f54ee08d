#pragma once
// Which selected members would meet something already present at the destination, asked before
// an extraction into a folder starts, so that the user can choose to replace, skip or rename.
// Nothing is written.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/extract/source.h"

namespace tw::extract {

// The relative output paths ('/' form) of the members `selection` picks from `source` that meet
// an existing item at `dest` (a folder meeting a real folder merges and is none), and every
// parent prefix where a file or link stands in a folder's way; each once, in byte order. A
// destination that does not exist answers an empty list without reading the archive; members
// whose names are unsafe are never extracted and so meet nothing.
Result<std::vector<std::string>> archive_extract_conflicts(MemberSource& source,
                                                           std::span<const std::string> selection,
                                                           std::string_view dest,
                                                           const CancelToken& cancel);

// The same for the archive `archive`, opened through `open` only when the destination exists.
Result<std::vector<std::string>> archive_extract_conflicts(const SourceOpener& open,
                                                           std::string_view archive,
                                                           std::span<const std::string> selection,
                                                           std::string_view dest,
                                                           const CancelToken& cancel);

}  // namespace tw::extract
