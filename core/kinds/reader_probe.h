#pragma once
// The content check of a file that is not opened on this machine: a member of an archive or a
// file on a server, read through a random-access reader of its backend. The same decisions as
// the gate's, over the reader's positioned reads.

#include <optional>
#include <string_view>

#include "base/cancel.h"
#include "core/fs/random_reader.h"
#include "core/kinds/kinds.h"
#include "core/kinds/probe_source.h"

namespace tw::kinds {

// Positioned reads of a random-access reader, stopped by `cancel`.
class ReaderProbeSource final : public ProbeSource {
 public:
  ReaderProbeSource(fs::RandomReader& reader, const CancelToken& cancel)
      : reader_(reader), cancel_(cancel) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    return reader_.read_at(offset, buf, cancel_);
  }

 private:
  fs::RandomReader& reader_;
  const CancelToken& cancel_;
};

// The probe over `source` of `size` bytes: the head read from its start, then the checks of the
// claimed type. False on a read failure.
bool sniff_member_content(ProbeSource& source, std::uint64_t size, const KindEntry& claimed);

// The kind of the file `name` read through `reader` when it is one of `allowed` and its bytes
// are of it; none when the name claims no kind, the kind is not allowed or the bytes differ.
std::optional<ContentKind> sniff_reader(fs::RandomReader& reader, std::string_view name,
                                        std::span<const ContentKind> allowed,
                                        const CancelToken& cancel);

}  // namespace tw::kinds
