#include "app/cmds/office_commands.h"

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "app/contract/contract_support.h"
#include "contract/office_commands.h"
#include "core/office/plain/plain.h"
#include "core/office/word/word.h"

namespace tw::app {

namespace {

Result<std::string> office_local_path(std::string_view text) {
  return local_path_of_text(text, kRemoteRefusalText);
}

Result<office::OfficeText> office_read(Call&, const cmd::OfficeRead::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::office_read_entry(path);
}

Result<office::WordHtml> office_word_html(Call&, const cmd::OfficeWordHtml::Args& args) {
  const std::string path = TW_TRY(office_local_path(args.path));
  return office::word_html_entry(path);
}

}  // namespace

std::vector<CommandRow> office_command_rows() {
  return {typed_row<cmd::OfficeRead>(office_read),
          typed_row<cmd::OfficeWordHtml>(office_word_html)};
}

}  // namespace tw::app
