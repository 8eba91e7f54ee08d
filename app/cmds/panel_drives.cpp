#include "app/cmds/panel_drives.h"

#include <string.h>

#include "core/drives/drives.h"
#include "core/drives/netdrive.h"

namespace tw::app {

namespace {

Result<shell::Reply> drives(Call&) {
  return shell::JsonText{to_json_text(drives::drives_json(drives::list_drives()))};
}

Result<shell::Reply> drive_space(Call& call) {
  auto root = TW_TRY(call.args().get<std::string>("root"));
  return shell::JsonText{to_json_text(drives::drive_space_json(root))};
}

// Overwrites the password in the request's arguments once it has been read.
void wipe_password_argument(Call& call) {
  if (!call.body.is_object()) return;
  auto it = call.body.find("password");
  if (it == call.body.end() || !it->is_string()) return;
  auto& text = it->get_ref<std::string&>();
  explicit_bzero(text.data(), text.size());
}

Result<shell::Reply> netdrive_connect(Call& call) {
  auto args = call.args();
  auto password = args.get_optional<std::string>("password");
  wipe_password_argument(call);
  if (!password) return fail(std::move(password.error()));
  auto unc = TW_TRY(args.get<std::string>("unc"));
  auto letter = TW_TRY(args.get<std::string>("letter"));
  auto user = TW_TRY(args.get_optional<std::string>("user"));
  auto where = drives::connect_network_drive(unc, letter, std::move(user), std::move(*password));
  if (!where) return fail(std::move(where.error()));
  return json(*where);
}

Result<shell::Reply> netdrive_disconnect(Call& call) {
  auto letter = TW_TRY(call.args().get<std::string>("letter"));
  TW_TRY(drives::disconnect_network_drive(letter));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> panel_drives_command_rows() {
  constexpr auto kB = HandlerKind::Blocking;
  return {
      {"drives", kB, drives},
      {"drive_space", kB, drive_space},
      {"netdrive_connect", kB, netdrive_connect},
      {"netdrive_disconnect", kB, netdrive_disconnect},
  };
}

}  // namespace tw::app
