/*
 * Runs save_office_package end to end on a real document that a Python script writes into a
 * temporary folder. Each test supplies its own edit step, usually retext, and then looks at the
 * result, at the destination and at the folder around it. Together they cover a successful save,
 * refusals from different stages, a destination that already exists and sources that cannot be
 * opened as office packages.
 */
#include "core/office/edit/save/save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/edit/check/save_verify.h"

namespace tw::office::edit {
namespace {

// The paragraph "Hello" is the text that retext later searches for, so the two have to change
// together.
constexpr std::string_view kMakeDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_paragraph("Hello")
d.save(sys.argv[1])
)PY";

constexpr std::string_view kDocument = "word/document.xml";

class OfficeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the interpreter the tests are skipped. With it, a script that fails, for example
    // because the docx module is missing, fails the test and shows its output.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(dir_.ok());
    std::ofstream(dir_ / "make.py") << kMakeDocx;
    tw::testing::Child child("/usr/bin/python3", {dir_ / "make.py", source_},
                             tw::testing::environment_with({{"HOME", dir_.path()}}));
    ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  }

  // The source's main part with "Hello" made `text`.
  static Result<PackageChanges> retext(const EditPackage& source, std::string_view text) {
    std::string bytes(*package_part(source, kDocument));
    // Relies on "Hello" standing unbroken in the XML; if it were not found, replace would throw
    // for a position past the end.
    bytes.replace(bytes.find("Hello"), 5, text);
    PackageChanges changes;
    changes.replaced[std::string(kDocument)] = std::move(bytes);
    return changes;
  }

  Result<SavedOfficeFile> save(SaveSteps steps,
                               output::ReplaceArg replace = output::ReplaceArg::absent()) {
    return save_office_package(source_, destination_, replace, steps);
  }

  // Nothing is left of a save's scratch folder beside the destination.
  void expect_no_scratch_folder() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(output::kTempFolderPrefix))
          << entry.path();
  }

  // Declared before the two paths because members are initialised in declaration order and both
  // paths are built from it.
  tw::testing::TempDir dir_;
  std::string source_ = dir_ / "source.docx";
  std::string destination_ = dir_ / "saved.docx";
};

TEST_F(OfficeSave, PlacesAVerifiedPackage) {
  // The two braced values are the edit and the check of the written package; the remaining steps
  // stay empty and are passed over.
  const auto saved = save({[](const EditPackage& p) { return retext(p, "Hi there"); }, nullptr});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->path, destination_);
  EXPECT_EQ(saved->size, std::filesystem::file_size(destination_));
  // Just the edited part is listed, although the other parts were written to the new file as well.
  EXPECT_EQ(saved->changed_parts, std::vector<std::string>{std::string(kDocument)});
  expect_no_scratch_folder();
}

TEST_F(OfficeSave, ARefusedSaveLeavesNothingBehind) {
  struct Case {
    const char* what;
    SaveSteps steps;
    std::string message;  // how the refusal begins
  };
  // An error from the edit arrives word for word, while one found in the written package is
  // wrapped by save_verify_detail. The XML case stops at "at byte " so that the test does not
  // depend on the offset.
  const std::vector<Case> cases = {
      {"the edit fails",
       {[](const EditPackage&) -> Result<PackageChanges> { return fail("nothing to save"); },
        nullptr},
       "nothing to save"},
      {"the edit breaks the XML",
       {[](const EditPackage& p) { return retext(p, "<unclosed>"); }, nullptr},
       save_verify_detail("word/document.xml: at byte ")},
      {"the kind's own check fails",
       {[](const EditPackage& p) { return retext(p, "Hi"); },
        [](const EditPackage&) -> Result<void> { return fail("no body"); }},
       save_verify_detail("no body")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto saved = save(c.steps);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().message.starts_with(c.message)) << saved.error().message;
    EXPECT_FALSE(std::filesystem::exists(destination_));
    expect_no_scratch_folder();
  }
}

TEST_F(OfficeSave, AnExistingDestinationNeedsConsent) {
  std::ofstream(destination_) << "old";
  const SaveSteps steps{[](const EditPackage& p) { return retext(p, "Hi"); }, nullptr};
  const auto refused = save(steps);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(output::kExistsMarker))
      << refused.error().message;
  // Three bytes is the length of "old", so the refused save did not replace or truncate the file.
  EXPECT_EQ(std::filesystem::file_size(destination_), 3u);
  expect_no_scratch_folder();
}

TEST_F(OfficeSave, ASourceThatIsNoOfficePackageIsRefused) {
  const SaveSteps steps{[](const EditPackage& p) { return retext(p, "Hi"); }, nullptr};
  std::ofstream(dir_ / "plain.txt") << "text";
  std::ofstream(dir_ / "fake.docx") << "not a zip";
  // A text file, a file with an office extension but other content, and a path that does not exist
  // all give the same refusal text.
  for (const std::string& source : {dir_ / "plain.txt", dir_ / "fake.docx", dir_ / "none.docx"}) {
    SCOPED_TRACE(source);
    const auto saved = save_office_package(source, destination_, {}, steps);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, kOpenFormatRefusedText);
  }
}

}  // namespace
}  // namespace tw::office::edit
