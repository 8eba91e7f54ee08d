#pragma once
// The one sequence every office saver runs around its own edits: the source opened through the
// open gate and loaded, checked, edited, written beside the destination, read back and verified,
// and only then put in place. A save either gives a package that is no worse than its source,
// with every part it did not change byte for byte as it was, or changes nothing: the scratch
// folder goes in every outcome and the destination is untouched by a failed save.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/office/edit/package/package.h"
#include "core/output/placement.h"
#include "platform/fs.h"

namespace tw::office::edit {

// What is particular to one kind of saver.
struct SaveSteps {
  // The changes to the source as loaded; its error is the save's. A saver refuses a save that
  // changes nothing here.
  std::function<Result<PackageChanges>(const EditPackage& source)> edit;
  // The kind's own check of the written package as read back; its error text becomes the detail
  // of the refusal. None: no such check.
  std::function<Result<void>(const EditPackage& written)> check_written;
  // Run on the source as the gate opened it (the descriptor the load and the copy read), before
  // anything is loaded: a saver that must see the very bytes it edits (a version stamp) checks
  // them here; its error is the save's. None: no such check.
  std::function<Result<void>(const platform::File& source, std::uint64_t size)> check_source;
  // The same check on the written file as a whole, before it is put in place (a reader of the
  // kind that opens it as the user will); its error text becomes the detail of the refusal.
  std::function<Result<void>(std::string_view written_path)> check_written_file;
};

struct SavedOfficeFile {
  std::string path;
  std::uint64_t size = 0;  // as the file system reports it, 0 when it cannot be read
  std::vector<std::string> changed_parts;
};

// Saves the office package at `source` with the saver's changes at `destination`, with the
// user's consent `replace` to a file standing there. The saver checks beforehand that the
// destination is of the source's kind.
Result<SavedOfficeFile> save_office_package(std::string_view source, std::string_view destination,
                                            const output::ReplaceArg& replace,
                                            const SaveSteps& steps);

}  // namespace tw::office::edit
