/*
 * Answers the panels' drive commands by handing their arguments to the drives and platform code
 * and turning what comes back into a reply. Three rows are typed, so their handlers get arguments
 * already read. The network connect row takes the raw call instead, because it must read the
 * password and overwrite it in the request itself.
 */
#include "app/cmds/panel_drives.h"

#include <string.h>

#include "contract/panel_drives.h"
#include "core/drives/drives.h"
#include "core/drives/netdrive.h"
#include "platform/mounts.h"

namespace tw::app {

namespace {

Result<std::vector<drives::Drive>> list_drives(Call&, const cmd::Drives::Args&) {
  return drives::list_drives();
}

Result<cmd::DriveSpace::Result> drive_space(Call&, const cmd::DriveSpace::Args& args) {
  auto space = platform::disk_space(args.root);
  // A root whose space cannot be read is answered with null, not an error; otherwise the page gets
  // a two-element array, total first.
  if (!space) return std::nullopt;
  return std::pair{space->total, space->free};
}

// Overwrites the password in the request's arguments once it has been read. (The row reads its
// arguments itself, the password first, so that no failed read leaves it in the request.)
void wipe_password_argument(Call& call) {
  if (!call.body.is_object()) return;
  auto it = call.body.find("password");
  if (it == call.body.end() || !it->is_string()) return;
  auto& text = it->get_ref<std::string&>();
  // A plain memset could be optimized away here; explicit_bzero is not. The string keeps its
  // length and holds zero bytes.
  explicit_bzero(text.data(), text.size());
}

Result<shell::Reply> netdrive_connect(Call& call) {
  auto args = call.args();
  auto password = args.get_optional<std::string>("password");
  // Stands before the first return, so a bad `unc` or `letter` further down still leaves the
  // password overwritten.
  wipe_password_argument(call);
  if (!password) return fail(std::move(password.error()));
  auto unc = TW_TRY(args.get<std::string>("unc"));
  auto letter = TW_TRY(args.get<std::string>("letter"));
  auto user = TW_TRY(args.get_optional<std::string>("user"));
  auto where = drives::connect_network_drive(unc, letter, std::move(user), std::move(*password));
  if (!where) return fail(std::move(where.error()));
  return json(*where);
}

Result<std::nullptr_t> netdrive_disconnect(Call&, const cmd::NetdriveDisconnect::Args& args) {
  TW_TRY(drives::disconnect_network_drive(args.letter));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> panel_drives_command_rows() {
  return {
      typed_row<cmd::Drives>(list_drives),
      typed_row<cmd::DriveSpace>(drive_space),
      {cmd::NetdriveConnect::name, cmd::NetdriveConnect::kind, netdrive_connect},
      typed_row<cmd::NetdriveDisconnect>(netdrive_disconnect),
  };
}

}  // namespace tw::app
