#include "core/sftp/permissions.h"

#include <algorithm>

#include "base/io_kind.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/requests.h"

namespace tw::sftp {

namespace {

Error error_of(std::string_view text, std::string_view kind) {
  return Error(std::string(text), std::string(kind));
}

SftpPermOutcome refused(Error e) {
  SftpPermOutcome out;
  out.kind = SftpPermOutcome::Kind::Refused;
  out.error = std::move(e);
  return out;
}

SftpPermOutcome unconfirmed() {
  SftpPermOutcome out;
  out.kind = SftpPermOutcome::Kind::Unconfirmed;
  out.error = error_of(kPermUnconfirmedText, io_kind::kOther);
  return out;
}

asio::awaitable<ClientResult<SftpAttrs>> lstat_record(Channel ch, std::string path) {
  auto attrs = co_await sftp_req_lstat(std::move(ch), std::move(path));
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  co_return sftp_perm_record(*attrs);
}

asio::awaitable<ClientResult<Done>> set_perms(
    Channel ch, std::string path, bool lsetstat, std::optional<std::uint32_t> mode,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ids) {
  if (lsetstat) {
    const std::uint32_t id = ch->next_id();
    std::string packet = PacketWriter(kFxpExtended, id).string("lsetstat@openssh.com").take();
    packet += lsetstat_request_data(path, mode, ids);
    // The length at the front covers the request data appended after it.
    const auto len = std::uint32_t(packet.size() - 4);
    for (int i = 0; i < 4; ++i) packet[std::size_t(i)] = char((len >> (24 - 8 * i)) & 0xFF);
    auto reply = co_await ch->call(id, std::move(packet));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return expect_ok(*reply);
  }
  FileAttrs attrs;
  attrs.permissions = mode;
  if (ids) {
    attrs.uid = ids->first;
    attrs.gid = ids->second;
  }
  co_return co_await sftp_req_setstat(std::move(ch), std::move(path), std::move(attrs));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

bool same_item(const SftpAttrs& a, const SftpAttrs& b) {
  return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.size == b.size &&
         a.mtime == b.mtime && a.file_type == b.file_type;
}

}  // namespace

std::string lsetstat_request_data(std::string_view path, std::optional<std::uint32_t> mode,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> ids) {
  std::string out;
  put_u32(out, std::uint32_t(path.size()));
  out += path;
  put_u32(out, (ids ? kAttrUidGid : 0) | (mode ? kAttrPermissions : 0));
  if (ids) {
    put_u32(out, ids->first);
    put_u32(out, ids->second);
  }
  if (mode) put_u32(out, *mode);
  return out;
}

Result<SftpAttrs> sftp_permissions_get(const SftpSlotPtr& slot, const std::string& remote_path) {
  CancelToken never;
  auto held = sftp_get_or_connect(slot, never);
  if (!held) return std::unexpected(std::move(held.error()));
  auto record = sftp_slot_run<SftpAttrs>(**held, (*held)->session().connection_number,
                                         lstat_record((*held)->channel(), remote_path), {});
  if (!record) return fail(sftp_error_to_io(record.error(), slot->request_timeout));
  return *record;
}

std::optional<Error> check_permissions_applied(std::optional<Error> earlier,
                                               const SftpAttrs& record,
                                               const SftpPermPatch& patch) {
  if (earlier) return earlier;
  const bool holds = record.editable && (!patch.mode || record.mode == patch.mode) &&
                     (!patch.uid || record.uid == patch.uid) &&
                     (!patch.gid || record.gid == patch.gid);
  if (holds) return std::nullopt;
  return error_of(kPermDiffersText, io_kind::kOther);
}

SftpPermOutcome sftp_set_permissions(const SftpSlotPtr& slot, const std::string& remote_path,
                                     const SftpAttrs& expected, const SftpPermPatch& patch) {
  CancelToken never;
  auto held = sftp_get_or_connect(slot, never);
  if (!held) return refused(std::move(held.error()));
  const SftpSession& session = (*held)->session();
  const TimeLimit timeout = slot->request_timeout;

  auto current = sftp_slot_run<SftpAttrs>(**held, session.connection_number,
                                          lstat_record(session.sftp, remote_path), {});
  if (!current) return refused(sftp_error_to_io(current.error(), timeout));
  if (!current->editable || remote_path == "/")
    return refused(error_of(kPermNotEditableText, io_kind::kUnsupported));
  if (!expected.editable || !same_item(*current, expected))
    return refused(error_of(kPermChangedText, io_kind::kOther));
  if ((patch.mode && *patch.mode >= 010000) || patch.uid == kUnknownId || patch.gid == kUnknownId ||
      (!patch.mode && !patch.uid && !patch.gid))
    return refused(error_of(kPermInvalidPatchText, io_kind::kInvalidInput));

  std::optional<std::uint32_t> mode;
  if (patch.mode && current->mode != patch.mode) mode = patch.mode;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ids;
  if ((patch.uid && current->uid != patch.uid) || (patch.gid && current->gid != patch.gid)) {
    const auto uid = patch.uid ? patch.uid : current->uid;
    const auto gid = patch.gid ? patch.gid : current->gid;
    if (!uid || !gid) return refused(error_of(kPermNeedBothIdsText, io_kind::kUnsupported));
    ids.emplace(*uid, *gid);
  }
  if (!mode && !ids) {
    SftpPermOutcome out;
    out.kind = SftpPermOutcome::Kind::Done;
    out.record = *current;
    return out;
  }

  auto sent =
      sftp_slot_run<Done>(**held, session.connection_number,
                          set_perms(session.sftp, remote_path, session.lsetstat, mode, ids), {});
  if (!sent && sent.error().drops_session()) return unconfirmed();
  auto after = sftp_slot_run<SftpAttrs>(**held, session.connection_number,
                                        lstat_record(session.sftp, remote_path), {});
  if (!after) return unconfirmed();

  SftpPermOutcome out;
  out.kind = SftpPermOutcome::Kind::Done;
  out.updated =
      after->mode != current->mode || after->uid != current->uid || after->gid != current->gid;
  std::optional<Error> earlier;
  if (!sent) earlier = sftp_error_to_io(sent.error(), timeout);
  out.error = check_permissions_applied(std::move(earlier), *after, patch);
  out.record = *after;
  return out;
}

// --- account names ---------------------------------------------------------------------------

// Input: the user ids, then the group ids, each line decimal numbers separated by spaces (maybe
// none). Prints "u<TAB>uid<TAB>name" and "g<TAB>gid<TAB>name" lines for the ids getent knows;
// exit 47 without getent, with short input, or with anything but digits and spaces in it.
std::string_view account_names_script() {
  static constexpr std::string_view kScript = R"sh(LC_ALL=C
export LC_ALL
command -v getent >/dev/null 2>&1 || exit 47
IFS= read -r users || exit 47
IFS= read -r groups || exit 47
case "$users$groups" in *[!0-9\ ]*) exit 47 ;; esac
if [ -n "$users" ]; then
  getent passwd $users | while IFS=: read -r n _ id _; do printf 'u\t%s\t%s\n' "$id" "$n"; done
fi
if [ -n "$groups" ]; then
  getent group $groups | while IFS=: read -r n _ id _; do printf 'g\t%s\t%s\n' "$id" "$n"; done
fi
exit 0
)sh";
  return kScript;
}

namespace {

std::string joined(const std::set<std::uint32_t>& ids) {
  std::string out;
  for (std::uint32_t id : ids) {
    if (!out.empty()) out += ' ';
    out += std::to_string(id);
  }
  return out;
}

}  // namespace

AccountNames sftp_lookup_accounts(const SftpSlotPtr& slot, const std::vector<std::uint32_t>& uids,
                                  const std::vector<std::uint32_t>& gids) {
  if (uids.size() > kAccountLookupMaxIds || gids.size() > kAccountLookupMaxIds) return {};
  const auto users = requested_id_set(uids);
  const auto groups = requested_id_set(gids);
  if (users.empty() && groups.empty()) return {};
  auto held = sftp_cached_session(slot);
  if (!held) return {};
  ExecRequest request{sh_command(account_names_script()),
                      joined(users) + "\n" + joined(groups) + "\n", TimeLimit::of_seconds(5),
                      (*held)->session(), kAccountOutputLimit};
  auto outcome =
      sftp_block_on<ExecResult>(ssh_exec_run(std::move(request)), TimeLimit::of_seconds(5));
  auto* run = std::get_if<ExecResult>(&outcome);
  if (!run || !*run || (*run)->exit_status != 0) return {};
  return parse_account_lines((*run)->output, users, groups);
}

}  // namespace tw::sftp
