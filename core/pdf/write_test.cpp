#include "core/pdf/write.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;

class PdfWriting : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  bool scratch_left() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(output::kTempFolderPrefix)) return true;
    return false;
  }
  std::shared_ptr<Document> open(const std::string& path, const std::string& password = "") {
    auto opened = open_pdf_source({path, SecretText(password), std::nullopt});
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? opened->doc : nullptr;
  }
  tw::testing::TempDir dir_;
};

TEST_F(PdfWriting, CompressionKeepsOnlyWhatSavesMoreThanTheFilterCosts) {
  const std::string long_text(2000, 'A');
  write_text(file("s.pdf"),
             build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                        stream_object("", "0123456789"), stream_object("", long_text),
                        stream_object("/Filter /DCTDecode", long_text)},
                       "/Extra [3 0 R 4 0 R 5 0 R] "));
  auto doc = open(file("s.pdf"));
  ASSERT_TRUE(doc);
  compress_streams(*doc);
  auto& q = doc->qpdf();
  EXPECT_FALSE(q.getObjectByID(3, 0).getDict().hasKey("/Filter"));
  EXPECT_EQ(q.getObjectByID(3, 0).getRawStreamData()->getSize(), 10U);
  EXPECT_TRUE(q.getObjectByID(4, 0).getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  EXPECT_LT(q.getObjectByID(4, 0).getRawStreamData()->getSize(), 100U);
  EXPECT_EQ(q.getObjectByID(4, 0).getStreamData()->getSize(), 2000U);
  EXPECT_TRUE(q.getObjectByID(5, 0).getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
  EXPECT_EQ(q.getObjectByID(5, 0).getRawStreamData()->getSize(), 2000U);
}

TEST_F(PdfWriting, OutputsArePlainUnencryptedAndPassTheCheck) {
  const std::string plain = file("plain.pdf");
  write_text(plain, text_pdf(plain_pages(3)));
  ASSERT_EQ(run("/usr/bin/qpdf", {"--object-streams=generate", plain, file("objstm.pdf")}).code, 0);
  ASSERT_EQ(
      run("/usr/bin/qpdf", {"--encrypt", "user", "owner", "256", "--", plain, file("locked.pdf")})
          .code,
      0);
  ASSERT_NE(read_text(file("objstm.pdf")).find("/ObjStm"), std::string::npos);
  struct Case {
    std::string source, password;
  } cases[] = {{file("objstm.pdf"), ""}, {file("locked.pdf"), "user"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto doc = open(c.source, c.password);
    ASSERT_TRUE(doc);
    const std::string out = file("out" + std::to_string(n++) + ".pdf");
    auto written = write_pdf_output(*doc, out, output::ReplaceArg::absent());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->path, out);
    EXPECT_EQ(written->pages, 3U);
    EXPECT_EQ(written->bytes, std::filesystem::file_size(out));
    const std::string bytes = read_text(out);
    EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);
    EXPECT_TRUE(qpdf_check(out));
    EXPECT_NE(run("/usr/bin/qpdf", {"--show-encryption", out}).output.find("not encrypted"),
              std::string::npos);
    EXPECT_EQ(pdf_text(out), "Page 1|Page 2|Page 3");
  }
  EXPECT_FALSE(scratch_left());
}

TEST_F(PdfWriting, DestinationChecksRefuseWithoutTouchingIt) {
  const std::string source = file("a.pdf");
  write_text(source, text_pdf(plain_pages(1)));
  auto doc = open(source);
  ASSERT_TRUE(doc);
  const std::string there = file("there.pdf");
  write_text(there, "old");
  std::filesystem::create_directory(file("folder.pdf"));

  auto exists = write_pdf_output(*doc, there, output::ReplaceArg::absent());
  ASSERT_FALSE(exists);
  ASSERT_TRUE(exists.error().message.starts_with("EXISTS:")) << exists.error().message;
  const std::string token = exists.error().message.substr(7);
  EXPECT_EQ(token.size(), 64U);
  EXPECT_EQ(read_text(there), "old");

  auto folder = write_pdf_output(*doc, file("folder.pdf"), output::ReplaceArg::absent());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, output::kIsFolderText);

  // Changed after the consent: the new token is named, the file stays.
  write_text(there, "edited");
  auto changed = write_pdf_output(*doc, there, output::ReplaceArg::with_token(token));
  ASSERT_FALSE(changed);
  ASSERT_TRUE(changed.error().message.starts_with("CHANGED:")) << changed.error().message;
  EXPECT_EQ(read_text(there), "edited");

  // A file that appears while the output is made is not replaced.
  const std::string late = file("late.pdf");
  auto confirmed = output::confirm_save_target(late, output::ReplaceArg::absent());
  ASSERT_TRUE(confirmed);
  write_text(late, "someone else's");
  auto raced = write_output_file(late, "%PDF-1.7\n", *confirmed);
  ASSERT_FALSE(raced);
  EXPECT_TRUE(raced.error().message.starts_with(output::kExistsMarker)) << raced.error().message;
  EXPECT_EQ(read_text(late), "someone else's");
  EXPECT_FALSE(scratch_left());
}

}  // namespace
}  // namespace tw::pdf
