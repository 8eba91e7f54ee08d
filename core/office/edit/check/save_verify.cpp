#include "core/office/edit/check/save_verify.h"

#include <fmt/format.h>

#include <unordered_map>

#include "core/fs/positioned.h"
#include "core/office/edit/check/package_check.h"
#include "platform/fs.h"

namespace tw::office::edit {

std::string save_verify_detail(std::string_view detail) {
  return fmt::format("{}\n{}", kSaveVerifyFailedText, detail);
}

void check_package_for_save(const EditPackage& package, ProblemList& problems) {
  check_package(package, problems, kNoSheetProblemCap);
}

ProblemList new_problems(const ProblemList& before, const ProblemList& after) {
  std::unordered_map<std::string_view, std::size_t> known;
  for (const std::string& text : before) ++known[text];
  ProblemList added;
  for (const std::string& text : after) {
    const auto it = known.find(text);
    if (it != known.end() && it->second > 0) {
      --it->second;
      continue;
    }
    added.push_back(text);
  }
  return added;
}

bool changes_touch(const PackageChanges& changes, std::string_view name) {
  const std::string key(name);
  return changes.replaced.contains(key) || changes.removed.contains(key);
}

bool verify_untouched_parts(const EditPackage& source, const PackageChanges& changes,
                            const EditPackage& written, std::vector<std::string>& changed) {
  std::vector<std::string_view> expected;
  for (const std::string& name : source.names)
    if (!changes.removed.contains(name)) expected.push_back(name);
  changed.insert(changed.end(), changes.removed.begin(), changes.removed.end());
  if (written.names.size() < expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (written.names[i] != expected[i]) return false;
  for (std::size_t i = expected.size(); i < written.names.size(); ++i) {
    changed.push_back(written.names[i]);
    if (!changes.replaced.contains(written.names[i])) return false;
  }
  for (std::string_view name : expected) {
    const auto before = source.parts.find(std::string(name));
    const auto after = written.parts.find(std::string(name));
    const bool in_before = before != source.parts.end(), in_after = after != written.parts.end();
    if (in_before == in_after && (!in_before || before->second == after->second)) continue;
    changed.emplace_back(name);
    if (!changes_touch(changes, name)) return false;
  }
  return true;
}

Result<VerifiedPackage> verify_saved_package(const EditPackage& source,
                                             const ProblemList& source_problems,
                                             const PackageChanges& changes,
                                             std::string_view written_path) {
  auto file = TW_TRY(platform::File::open_read(written_path));
  const std::uint64_t size = TW_TRY(file.stat()).size;
  auto reader = fs::direct_reader(fs::positioned_file_owned(std::move(file)), size);
  ProblemList written_problems;
  auto written = load_package_parts(*reader, written_problems);
  if (written) check_package_for_save(*written, written_problems);
  const ProblemList added = new_problems(source_problems, written_problems);
  std::vector<std::string> changed;
  const bool untouched = written && verify_untouched_parts(source, changes, *written, changed);
  if (!added.empty()) return fail(save_verify_detail(added.front()));
  // A reload that is no package has its finding among the new ones.
  if (!written || !untouched) return fail(save_verify_detail(kPartsNotEditedChangedText));
  return VerifiedPackage{std::move(*written), std::move(changed)};
}

}  // namespace tw::office::edit
