/*
 * Adapts the SFTP server tools to the backend interfaces of the fs layer. Each adapter holds a
 * shared slot, turns backend paths into the server's form, calls the matching sftp function and
 * converts the result back. A path that cannot be converted ends the call before a request is
 * sent. sftp_server_features builds the set for one slot, and sftp_tools_resolver hands that
 * function to the SFTP resolver.
 */
#include "core/sftp/server_features.h"

#include <charconv>
#include <string>
#include <vector>

#include "base/io_kind.h"
#include "core/sftp/attrs.h"
#include "core/sftp/permissions.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/server_archive.h"
#include "core/sftp/server_copy.h"
#include "core/sftp/space.h"

namespace tw::sftp {

namespace {

// The server's form of each backend path.
Result<std::vector<std::string>> remote_paths(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(TW_TRY(sftp_remote_path(p)));
  return out;
}

// Offers the copy of sftp_copy_on_server through the backend interface, reducing the commit
// options to a single replace flag.
class Copy final : public fs::ServerCopy {
 public:
  explicit Copy(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  // A server-side tool: the user is offered it and confirms it, and may switch it off.
  bool only_when_asked() const override { return true; }
  // A path that cannot be converted answers false without contacting the server.
  bool can_copy(std::string_view source, const CancelToken& cancel) override {
    auto remote = sftp_remote_path(source);
    return remote && sftp_can_copy_on_server(slot_, *remote, cancel);
  }
  Result<void> copy_file(std::string_view source, std::string_view target,
                         const fs::CommitOptions& commit, const fs::ByteProgress& progress,
                         const CancelToken& cancel) override {
    // The copy below knows only replace or refuse, so a replacement tied to a version is turned
    // down rather than done without its condition.
    if (commit.mode == fs::CommitMode::ReplaceIfVersion)
      return fail(Error("SFTP 不支援有條件的取代", std::string(io_kind::kUnsupported)));
    // Replace is the one mode that passes true; the modes left make an existing target an error.
    return sftp_copy_on_server(slot_, TW_TRY(sftp_remote_path(source)),
                               TW_TRY(sftp_remote_path(target)),
                               commit.mode == fs::CommitMode::Replace, progress, cancel);
  }

 private:
  SftpSlotPtr slot_;
};

// Passes the path and the cancel token on to sftp_remote_sha256 and returns its text unchanged.
class Hash final : public fs::ServerHash {
 public:
  explicit Hash(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  Result<std::string> sha256(std::string_view path, const CancelToken& cancel) override {
    return sftp_remote_sha256(slot_, TW_TRY(sftp_remote_path(path)), cancel);
  }

 private:
  SftpSlotPtr slot_;
};

// The SFTP record keeps the size as text and the backend record as a number; the other fields
// carry over as they are.
fs::ItemPermissions item_of(const SftpAttrs& a) {
  fs::ItemPermissions out;
  out.mode = a.mode;
  out.owner_id = a.uid;
  out.group_id = a.gid;
  if (a.size) {
    std::uint64_t n = 0;
    const char* end = a.size->data() + a.size->size();
    // The whole text must be a number that fits 64 bits: "1234" gives 1234, while "12a", an empty
    // text or an overflow leaves the size unset instead of failing the record.
    if (auto [at, ec] = std::from_chars(a.size->data(), end, n); ec == std::errc() && at == end)
      out.size = n;
  }
  out.modified = a.mtime;
  out.file_type = a.file_type;
  out.editable = a.editable;
  return out;
}

// The reverse of item_of, so that a record handed out by get can come back as the expected state
// in set. The size becomes decimal text again, 1234 giving "1234".
SftpAttrs attrs_of(const fs::ItemPermissions& p) {
  SftpAttrs out;
  out.mode = p.mode;
  out.uid = p.owner_id;
  out.gid = p.group_id;
  if (p.size) out.size = std::to_string(*p.size);
  out.mtime = p.modified;
  out.file_type = p.file_type;
  out.editable = p.editable;
  return out;
}

// Reads and changes permissions and looks up account names. The sftp calls used here take no
// cancel token, so a cancel counts only before they start.
class Permissions final : public fs::PermissionOps {
 public:
  explicit Permissions(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  Result<fs::ItemPermissions> get(std::string_view path, const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    if (cancel.cancelled()) return fail(cancelled_error());
    return item_of(TW_TRY(sftp_permissions_get(slot_, remote)));
  }
  // Reports failure inside the outcome rather than as a Result, because a change may also end
  // unconfirmed. `expected` is the record the caller last saw and goes along with the change.
  fs::PermissionOutcome set(std::string_view path, const fs::ItemPermissions& expected,
                            const fs::PermissionChange& change,
                            const CancelToken& cancel) override {
    fs::PermissionOutcome out;
    auto remote = sftp_remote_path(path);
    if (!remote || cancel.cancelled()) {
      // When the path is bad and the token is cancelled too, the path error is the one reported.
      out.error = remote ? cancelled_error() : remote.error();
      return out;
    }
    const SftpPermOutcome done = sftp_set_permissions(
        slot_, *remote, attrs_of(expected), {change.mode, change.owner_id, change.group_id});
    using Kind = SftpPermOutcome::Kind;
    // The kinds are mapped by name, not by number, so the two enums may be ordered differently. A
    // kind other than Refused or Unconfirmed ends up as Done, so a new kind needs its own case
    // here.
    out.kind = done.kind == Kind::Refused       ? fs::PermissionOutcome::Kind::Refused
               : done.kind == Kind::Unconfirmed ? fs::PermissionOutcome::Kind::Unconfirmed
                                                : fs::PermissionOutcome::Kind::Done;
    out.error = done.error;
    // The record is converted whatever the kind, so a caller must look at the kind before relying
    // on it.
    out.record = item_of(done.record);
    out.updated = done.updated;
    return out;
  }
  fs::AccountNames account_names(std::span<const std::uint32_t> owners,
                                 std::span<const std::uint32_t> groups,
                                 const CancelToken& cancel) override {
    // Names have no error path, so a cancel gives empty results that look the same as nothing
    // found.
    if (cancel.cancelled()) return {};
    const AccountNames found =
        sftp_lookup_accounts(slot_, {owners.begin(), owners.end()}, {groups.begin(), groups.end()});
    return {found.users, found.groups};
  }

 private:
  SftpSlotPtr slot_;
};

// Runs tar work on the server. The cancel token goes through to each call, and `gzip` is passed on
// as given, not worked out from the archive's name.
class Archives final : public fs::ServerArchives {
 public:
  explicit Archives(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  Result<fs::TarPreview> preview_tar(std::string_view archive, bool gzip,
                                     const CancelToken& cancel) override {
    return sftp_server_tar_preview(slot_, TW_TRY(sftp_remote_path(archive)), gzip, cancel);
  }
  Result<void> make_tar(std::string_view folder, std::span<const std::string> items,
                        std::string_view archive, bool gzip, const CancelToken& cancel) override {
    // The folder, the items and the archive are all converted before the call, so one bad item
    // means that no packing starts.
    return sftp_server_tar_pack(slot_, TW_TRY(sftp_remote_path(folder)),
                                TW_TRY(remote_paths(items)), TW_TRY(sftp_remote_path(archive)),
                                gzip, cancel);
  }
  Result<void> extract_tar(std::string_view archive, std::string_view dest, bool gzip,
                           std::string_view version, const CancelToken& cancel) override {
    // The version is copied into a string of its own, as the view belongs to the caller.
    return sftp_server_tar_unpack(slot_, TW_TRY(sftp_remote_path(archive)),
                                  TW_TRY(sftp_remote_path(dest)), gzip, std::string(version),
                                  cancel);
  }

 private:
  SftpSlotPtr slot_;
};

// Reports disk space for the path asked about; `refresh` is handed on to sftp_disk_space, and a
// cancel is checked once before it.
class Space final : public fs::FreeSpace {
 public:
  explicit Space(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  Result<fs::SpaceInfo> space(std::string_view path, bool refresh,
                              const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    if (cancel.cancelled()) return fail(cancelled_error());
    const SftpDiskSpace got = TW_TRY(sftp_disk_space(slot_, remote, refresh));
    return fs::SpaceInfo{got.total, got.used, got.available, got.read_only};
  }

 private:
  SftpSlotPtr slot_;
};

}  // namespace

// The order must match the members of SftpFeatures. The adapters share the one slot and keep it
// alive as long as any of them exists.
SftpFeatures sftp_server_features(const SftpSlotPtr& slot) {
  return {std::make_shared<Copy>(slot), std::make_shared<Hash>(slot),
          std::make_shared<Permissions>(slot), std::make_shared<Archives>(slot),
          std::make_shared<Space>(slot)};
}

// Passes the function itself, not a finished set, so the features are built for whichever slot the
// resolver supplies.
fs::BackendResolverPtr sftp_tools_resolver(std::shared_ptr<SftpProtocol> protocol) {
  return sftp_resolver(std::move(protocol), sftp_server_features);
}

}  // namespace tw::sftp
