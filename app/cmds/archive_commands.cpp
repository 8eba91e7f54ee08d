#include "app/cmds/archive_commands.h"

#include "app/cmds/locations.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/terminal_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "app/cmds/view_copies.h"
#include "base/utf8.h"
#include "contract/archive_commands.h"
#include "core/archive/options.h"
#include "core/archive/password.h"
#include "core/extract/temp_member.h"
#include "core/fs/location.h"
#include "core/settings/data_dir.h"
#include "core/textlist/member_names.h"
#include "core/vpath/vpath.h"
#include "platform/process.h"

namespace tw::app {

namespace {

// The member path of the three member commands: remote texts are refused before any work.
Result<fs::Place> member_arg(const fs::Place& place) {
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  return place;
}

// A copy handed to another program: it stays until the private temporary folder goes.
std::string handed_out(fs::LocalCopyPtr copy) {
  copy->keep();
  return copy->path();
}

Result<std::string> temp_extract(Call& call, const cmd::TempExtract::Args& args) {
  const fs::Place path = TW_TRY(member_arg(args.virtual_path));
  fs::OpContext ctx = op_context(call);
  return utf8_lossy(handed_out(TW_TRY(extract::member_to_temp(path, ctx))));
}

Result<std::string> archive_view_fetch(Call& call, const cmd::ArchiveViewFetch::Args& args) {
  const fs::Place path = TW_TRY(member_arg(args.virtual_path));
  fs::OpContext ctx = op_context(call);
  fs::LocalCopyPtr copy = TW_TRY(extract::open_archive_member(path, ctx));
  const std::string local = copy->path();
  // Kept for the asking window: a viewer window's copies go with it.
  view_copies().add(std::move(copy), call.window);
  return utf8_lossy(local);
}

Result<std::string> archive_edit_open(Call& call, const cmd::ArchiveEditOpen::Args& args) {
  const fs::Place path = TW_TRY(member_arg(args.virtual_path));
  // The editor is known before anything is copied.
  const EditorChoice editor = TW_TRY(resolve_editor(settings::app_data_dir()));
  fs::OpContext ctx = op_context(call);
  const std::string copy = handed_out(TW_TRY(extract::open_archive_member(path, ctx)));
  std::vector<std::string> program_args{copy};
  if (editor.builtin)
    program_args.push_back("--remote-title=" + path.normal);
  else
    TW_TRY(check_openable_file(copy));
  TW_TRY(platform::start_program(editor.program, program_args));
  return utf8_lossy(copy);
}

Result<std::nullptr_t> archive_set_password(Call& call,
                                            const cmd::ArchiveSetPassword::Args& args) {
  const fs::Place& place = args.archive;
  const std::string& archive = place.normal;
  auto password = args.password;
  if (password && !password->empty()) {
    // Tried on the archive first: a wrong password is never remembered.
    fs::OpContext ctx = op_context(call);
    const fs::ResolvedPath file = TW_TRY(fs::resolve(place, ctx));
    TW_TRY(
        archive::check_archive_password({file.backend, file.path, archive}, *password, ctx.cancel));
  }
  archive::archive_remember_password(archive, std::move(password));
  return nullptr;
}

Result<std::nullptr_t> archive_forget(Call&, const cmd::ArchiveForget::Args& args) {
  archive::archive_remember_password(args.archive.normal, std::nullopt);
  return nullptr;
}

Result<std::nullptr_t> archive_set_encoding(Call&, const cmd::ArchiveSetEncoding::Args& args) {
  const std::string& archive = args.archive.normal;
  auto label = args.encoding;
  // A refusal names the label as it was sent, not in the form it was compared in.
  if (label && !textlist::parse_name_encoding(*label))
    return fail(std::string(textlist::kUnsupportedNameEncodingText) + *label);
  TW_TRY(archive::archive_remember_encoding(archive, std::move(label)));
  return nullptr;
}

Result<std::optional<std::string>> archive_encoding(Call&,
                                                    const cmd::ArchiveEncoding::Args& args) {
  return archive::archive_session_options(args.archive.normal).encoding;
}

}  // namespace

std::vector<CommandRow> archive_command_rows() {
  return {
      typed_row<cmd::ArchiveSetPassword>(archive_set_password),
      typed_row<cmd::ArchiveForget>(archive_forget),
      typed_row<cmd::ArchiveSetEncoding>(archive_set_encoding),
      typed_row<cmd::ArchiveEncoding>(archive_encoding),
      typed_row<cmd::TempExtract>(temp_extract),
      typed_row<cmd::ArchiveViewFetch>(archive_view_fetch),
      typed_row<cmd::ArchiveEditOpen>(archive_edit_open),
  };
}

}  // namespace tw::app
