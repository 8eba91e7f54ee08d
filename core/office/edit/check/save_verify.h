#pragma once
// The verification at the end of every office save: the written package may keep the defects the
// source had but add none, and every part the save did not change must be there byte for byte in
// its place. A save that fails it leaves the destination as it was.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/office/edit/package/package.h"

namespace tw::office::edit {

inline constexpr std::string_view kPartsNotEditedChangedText = "parts that were not edited changed";
// The first line of a refused save, then a line feed and the reason.
inline constexpr std::string_view kSaveVerifyFailedText =
    "存檔後的檢查沒有通過，檔案沒有存，原檔也沒有變動。";

// "{first line}\n{detail}".
std::string save_verify_detail(std::string_view detail);

// The structure check as a save runs it on the source and on the written package: with no cap
// on the sheet texts, so that a defect the save adds cannot hide behind the source's own.
void check_package_for_save(const EditPackage& package, ProblemList& problems);

// The texts of `after` that `before` does not account for, in the order of `after`: a text
// standing n times in `before` and m times in `after` is returned m - n times.
ProblemList new_problems(const ProblemList& before, const ProblemList& after);

// True when the name is one the save replaced or removed (exact comparison).
bool changes_touch(const PackageChanges& changes, std::string_view name);

// Whether `written` is `source` with only `changes` made: the source's names in their order
// (less the removed ones) first, added parts only after them and only replaced names, and every
// part of equal bytes unless the changes touch it. `changed` gets the removed names (sorted),
// the added ones and the kept ones whose bytes differ.
bool verify_untouched_parts(const EditPackage& source, const PackageChanges& changes,
                            const EditPackage& written, std::vector<std::string>& changed);

// A written package that passed, as it was read back, and the changed-parts list.
struct VerifiedPackage {
  EditPackage written;
  std::vector<std::string> changed;
};

// The file a save wrote at `written_path`, loaded and checked against the source as loaded (with
// `source_problems`, its findings by load_package_parts and check_package_for_save): the
// package and its changed parts when it passes; the read error's text when the file cannot be
// read; else save_verify_detail with the first new finding, or kPartsNotEditedChangedText.
Result<VerifiedPackage> verify_saved_package(const EditPackage& source,
                                             const ProblemList& source_problems,
                                             const PackageChanges& changes,
                                             std::string_view written_path);

}  // namespace tw::office::edit
