#pragma once
// The content check of a file that is not opened on this machine: a member of an archive or a
// file on a server, read through a random-access reader of its backend. The same decisions as
// the gate's, over the reader's positioned reads.

#include <optional>
#include <string_view>

#include "base/cancel.h"
#include "core/fs/random_reader.h"
#include "core/kinds/kinds.h"

namespace tw::kinds {

// The probe over the file `source` reads: the head read from its start, then the checks of the
// claimed type. False on a read failure and once `cancel` is raised.
bool sniff_member_content(fs::RandomReader& source, const KindEntry& claimed,
                          const CancelToken& cancel);

// The kind of the file `name` read through `reader` when it is one of `allowed` and its bytes
// are of it; none when the name claims no kind, the kind is not allowed or the bytes differ.
std::optional<ContentKind> sniff_reader(fs::RandomReader& reader, std::string_view name,
                                        std::span<const ContentKind> allowed,
                                        const CancelToken& cancel);

}  // namespace tw::kinds
