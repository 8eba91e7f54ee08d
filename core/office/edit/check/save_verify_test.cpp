#include "core/office/edit/check/save_verify.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/edit/check/test_packages.h"
#include "core/package/zip_testing.h"

namespace tw::office::edit {
namespace {

using testing::make_package;
using testing::Rel;
using testing::rels_xml;
using testing::worksheet_xml;

TEST(SaveVerify, NewProblemsCountsEachTextAsOftenAsItStands) {
  struct Case {
    ProblemList before, after, added;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"a", "b"}, {"b", "a"}, {}},
      {{"a"}, {"b", "a", "c"}, {"b", "c"}},
      {{}, {"x", "x"}, {"x", "x"}},
      {{"x"}, {"x", "y", "x"}, {"y", "x"}},
      {{"x", "x"}, {"x"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(new_problems(c.before, c.after), c.added);
}

TEST(SaveVerify, UntouchedPartsStayInTheirPlaceByteForByte) {
  const EditPackage source = make_package({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  PackageChanges changes;
  changes.replaced["b"] = "new";
  changes.replaced["z"] = "added";
  changes.removed.insert("c");
  struct Case {
    const char* what;
    EditPackage written;
    bool passes;
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases = {
      {"as saved", make_package({{"a", "1"}, {"b", "new"}, {"z", "added"}}), true, {"c", "z", "b"}},
      {"a touched part left as it was", make_package({{"a", "1"}, {"b", "2"}}), true, {"c"}},
      {"an untouched part changed", make_package({{"a", "1 "}, {"b", "new"}}), false, {"c", "a"}},
      {"parts out of order", make_package({{"b", "new"}, {"a", "1"}}), false, {"c"}},
      {"a part lost", make_package({{"a", "1"}}), false, {"c"}},
      {"a part added that was not asked for",
       make_package({{"a", "1"}, {"b", "new"}, {"y", ""}}),
       false,
       {"c", "y"}},
      {"a removed part still there",
       make_package({{"a", "1"}, {"b", "new"}, {"c", "3"}}),
       false,
       {"c", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> changed;
    EXPECT_EQ(verify_untouched_parts(source, changes, c.written, changed), c.passes);
    EXPECT_EQ(changed, c.changed);
  }
  EXPECT_TRUE(changes_touch(changes, "b"));
  EXPECT_TRUE(changes_touch(changes, "c"));
  EXPECT_FALSE(changes_touch(changes, "B"));
  EXPECT_FALSE(changes_touch(changes, "a"));
}

// A workbook whose sheet has `bad` bad cell references.
EditPackage book_with_bad_references(int bad) {
  std::string cells;
  for (int i = 0; i < bad; ++i) cells += "<c r=\"x\"/>";
  return make_package({
      {"[Content_Types].xml",
       "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Default Extension=\"rels\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"spreadsheetml\"/></Types>"},
      {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "xl/workbook.xml", ""}})},
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/_rels/workbook.xml.rels",
       rels_xml({{"rId1", "worksheet", "worksheets/sheet1.xml", ""}})},
      {"xl/worksheets/sheet1.xml",
       worksheet_xml("<sheetData><row>" + cells + "</row></sheetData>")},
  });
}

TEST(SaveVerify, AFaultASaveAddsIsNotHiddenBehindManyTheSourceHad) {
  ProblemList before, after;
  check_package_for_save(book_with_bad_references(250), before);
  check_package_for_save(book_with_bad_references(251), after);
  EXPECT_EQ(before.size(), 250u);
  EXPECT_EQ(new_problems(before, after),
            ProblemList{"xl/worksheets/sheet1.xml: bad cell reference \"x\""});
}

// A document whose relationships already point to a part that is not there.
const std::vector<package::testing::Member> kDocument = {
    {"[Content_Types].xml",
     "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
     "<Default Extension=\"rels\" ContentType=\"application/xml\"/></Types>"},
    {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "word/document.xml", ""}})},
    {"word/document.xml", "<document>old</document>"},
    {"word/_rels/document.xml.rels", rels_xml({{"rId1", "image", "media/gone.png", ""}})},
    {"word/styles.xml", "<styles/>"},
};

class SavedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::ofstream(source_path_, std::ios::binary) << package::testing::make_zip(kDocument);
    auto file = platform::File::open_read(source_path_);
    ASSERT_TRUE(file.has_value());
    const std::uint64_t size = file->stat().value().size;
    auto reader = fs::direct_reader(fs::positioned_file_owned(std::move(*file)), size);
    auto source = load_package_parts(*reader, source_problems_);
    ASSERT_TRUE(source.has_value());
    source_ = std::move(*source);
    check_package_for_save(source_, source_problems_);
    ASSERT_EQ(source_problems_,
              ProblemList{"word/_rels/document.xml.rels: rId1 points to missing part "
                          "word/media/gone.png"});
  }

  // Writes the package with `written` and verifies it against `claimed`.
  Result<std::vector<std::string>> save(const PackageChanges& written,
                                        const PackageChanges& claimed) {
    EXPECT_TRUE(write_edited_package(source_path_, output_path_, written).has_value());
    auto verified = verify_saved_package(source_, source_problems_, claimed, output_path_);
    if (!verified) return fail(verified.error());
    return std::move(verified->changed);
  }

  tw::testing::TempDir dir_;
  std::string source_path_ = dir_ / "source.docx";
  std::string output_path_ = dir_ / "output.docx";
  EditPackage source_;
  ProblemList source_problems_;
};

TEST_F(SavedPackage, ASaveMayKeepTheSourcesDefects) {
  PackageChanges changes;
  changes.replaced["word/document.xml"] = "<document>new</document>";
  changes.removed.insert("word/styles.xml");
  changes.replaced["word/extra.xml"] = "<extra/>";
  EXPECT_EQ(save(changes, changes),
            (std::vector<std::string>{"word/styles.xml", "word/extra.xml", "word/document.xml"}));
}

TEST_F(SavedPackage, ASaveThatAddsADefectOrChangesAnUntouchedPartIsRefused) {
  PackageChanges broken;
  broken.replaced["word/document.xml"] = "<document>";
  EXPECT_EQ(save(broken, broken).error().message,
            save_verify_detail("word/document.xml: unclosed elements"));

  // The saver wrote the styles anew, with the same meaning, without saying so.
  PackageChanges claimed;
  claimed.replaced["word/document.xml"] = "<document>new</document>";
  PackageChanges written = claimed;
  written.replaced["word/styles.xml"] = "<styles />";
  EXPECT_EQ(save(written, claimed).error().message, save_verify_detail(kPartsNotEditedChangedText));

  // Both at once: the finding is the detail.
  written.replaced["word/document.xml"] = "<document>";
  EXPECT_EQ(save(written, claimed).error().message,
            save_verify_detail("word/document.xml: unclosed elements"));
}

TEST_F(SavedPackage, AWrittenFileThatIsNoPackageOrIsNotThere) {
  std::ofstream(output_path_, std::ios::binary) << "not a zip";
  const auto refused = verify_saved_package(source_, source_problems_, {}, output_path_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(save_verify_detail("not a zip archive: ")))
      << refused.error().message;

  const auto missing = verify_saved_package(source_, source_problems_, {}, dir_ / "none.docx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, platform::File::open_read(dir_ / "none.docx").error().message);
}

}  // namespace
}  // namespace tw::office::edit
