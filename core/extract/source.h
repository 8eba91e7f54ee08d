#pragma once
// What the extraction reads an archive through: its flat member list and the data of the members
// it asks for, in the archive's own order. Each archive format (zip, tar, tar.gz, gz, ...) offers
// one; the extraction itself never knows which format it reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::extract {

struct SourceMember {
  // The decoded member name as the archive holds it ('/' or '\' separated; a folder may end in
  // '/').
  std::string name;
  // The uncompressed size the archive declares.
  std::uint64_t size = 0;
  // The data is known to be exactly `size` bytes long (a tar member, a zip member with its sizes
  // in the central directory); a gz member's size is only a hint.
  bool size_exact = true;
  std::optional<platform::FileTime> modified;
  bool is_dir = false;
  // A link, device, pipe or any other member that is neither a file nor a folder: never written.
  bool is_special = false;
  bool encrypted = false;
};

class MemberSource {
 public:
  virtual ~MemberSource() = default;
  // The flat member list in archive order; the reader's error text when it cannot be read
  // (format refused, password needed or wrong, damaged).
  virtual Result<std::vector<SourceMember>> members(const CancelToken& cancel) = 0;

  // Which members' data the caller wants, by their index in `members()`.
  using Want = std::function<bool(std::size_t index)>;
  // Takes one member's data; its error ends the reading with that error.
  using Take = std::function<Result<void>(std::size_t index, fs::ByteReader& data)>;
  // Hands the wanted members' data to `take`, in archive order. A damaged member fails the read
  // of its data with the reader's text; `take` passes that on.
  virtual Result<void> read(const Want& want, const Take& take, const CancelToken& cancel) = 0;

  // True when the source was opened with a password (the one remembered for the archive), so
  // that encrypted members can be read.
  virtual bool password_given() const { return false; }

  // A source whose members only an outside program can write (an encrypted RAR, through the
  // user's RAR tool) writes the selection into `dest` itself, placing nothing but regular files
  // and folders at the relative paths `output_of` gives (none: not written), and answers the
  // paths it made at the top level of `dest`. Every other source answers none and is read
  // member by member. `percent` reports the outside program's progress.
  using OutputOf = std::function<std::optional<std::string>(std::string_view member)>;
  virtual std::optional<Result<std::vector<std::string>>> write_selection(
      std::span<const std::string> selection, const OutputOf& output_of, std::string_view dest,
      const CancelToken& cancel, const std::function<void(int percent)>& percent) {
    return std::nullopt;
  }
};
using MemberSourcePtr = std::unique_ptr<MemberSource>;

// Opens the member source of the archive file `archive` (a local path).
using SourceOpener = std::function<Result<MemberSourcePtr>(std::string_view archive)>;

}  // namespace tw::extract
