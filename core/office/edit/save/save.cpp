#include "core/office/edit/save/save.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/office/edit/check/save_verify.h"
#include "platform/fs.h"

namespace tw::office::edit {

namespace {

// The destination's extension for the scratch output: lower-cased when it is text, else "zip".
std::string output_extension(std::string_view destination) {
  const std::size_t slash = destination.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? destination : destination.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return utf8_valid(extension) ? ascii_lowered(extension) : std::string("zip");
}

// The kind's own checks of what was written, the package as read back and the file as a whole;
// a refusal is the save's, with its text as the detail.
Result<void> run_kind_checks(const SaveSteps& steps, const EditPackage& written,
                             std::string_view written_path) {
  Result<void> check;
  if (steps.check_written) check = steps.check_written(written);
  if (check && steps.check_written_file) check = steps.check_written_file(written_path);
  if (!check) return fail(save_verify_detail(check.error().message));
  return {};
}

}  // namespace

Result<SavedOfficeFile> save_office_package(std::string_view source, std::string_view destination,
                                            const output::ReplaceArg& replace,
                                            const SaveSteps& steps) {
  if (!extension_lower_opt(source)) return fail(std::string(kOpenFormatRefusedText));
  kinds::CheckedFile checked =
      TW_TRY(kinds::check_open_format(source, {kinds::ContentKind::Office}));
  if (steps.check_source) TW_TRY(steps.check_source(checked.file, checked.size));

  ProblemList source_problems;
  EditPackage package;
  {
    auto reader = fs::direct_reader(fs::positioned_file(checked.file), checked.size);
    auto loaded = load_package_parts(*reader, source_problems);
    if (!loaded) return fail(std::string(kOpenFormatRefusedText));
    package = std::move(*loaded);
  }
  check_package_for_save(package, source_problems);

  const PackageChanges changes = TW_TRY(steps.edit(package));
  const output::ConfirmedTarget confirmed =
      TW_TRY(output::confirm_save_target(destination, replace));
  auto temp = output::temp_output_in(destination, output_extension(destination));
  if (!temp) return fail(fmt::format(fmt::runtime(kSaveFailedText), temp.error().message));
  // The writer copies from the descriptor the gate checked and the loader read.
  TW_TRY(write_edited_package(checked.file, temp->output(), changes));

  auto verifying = verify_saved_package(package, source_problems, changes, temp->output());
  if (!verifying) return std::unexpected(std::move(verifying.error()));
  VerifiedPackage verified = std::move(*verifying);
  TW_TRY(run_kind_checks(steps, verified.written, temp->output()));

  TW_TRY(output::safe_replace_output(confirmed, temp->output(), destination));
  SavedOfficeFile saved;
  saved.path = std::string(destination);
  if (auto stat = platform::stat_path(destination, true)) saved.size = stat->size;
  saved.changed_parts = std::move(verified.changed);
  return saved;
}

}  // namespace tw::office::edit
