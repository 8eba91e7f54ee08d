/*
 * Writes a PDF again with a password, without one, or smaller. protect_pdf and optimize_pdf follow
 * one path: open the source, confirm the target, count the pages, build the complete output in
 * memory, then hand it to write_output_file together with the confirmation. A step that fails
 * before that last call leaves no output behind. protect_pdf first passes its passwords through
 * prepare_password, while unlock_pdf leaves confirming and writing to write_pdf_output.
 */
#include "core/pdf/protect.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>
#include <vector>

#include "core/pdf/pictures.h"
#include "platform/fs.h"

namespace tw::pdf {

namespace {

// Deleter for the unique_ptr in prepare_password, so the ICU profile is closed on each early
// return too.
struct ProfileClose {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

// Wipes a UTF-16 buffer that held a password.
struct WipedUnits {
  // The destructor wipes just the storage held at that moment. Size the vector before text goes
  // in: growing it afterwards would leave a copy in the freed block.
  std::vector<UChar> units;
  ~WipedUnits() {
    if (!units.empty()) explicit_bzero(units.data(), units.size() * sizeof(UChar));
  }
};

}  // namespace

// ICU prepares UTF-16, so the password goes from UTF-8 to UTF-16, through the profile and back to
// UTF-8.
Result<SecretText> prepare_password(std::string_view password) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, ProfileClose> profile(
      usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status)) return fail(std::string(kEncryptFailedPrefix) + u_errorName(status));
  WipedUnits in, prepared, back;
  int32_t length = 0;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra unit leaves room for a
  // terminator.
  in.units.resize(password.size() + 1);
  u_strFromUTF8(in.units.data(), static_cast<int32_t>(in.units.size()), &length, password.data(),
                static_cast<int32_t>(password.size()), &status);
  if (U_FAILURE(status)) return fail(std::string(kEncryptFailedPrefix) + u_errorName(status));
  prepared.units.resize(static_cast<std::size_t>(length) * 4 + 16);
  const int32_t n =
      usprep_prepare(profile.get(), in.units.data(), length, prepared.units.data(),
                     static_cast<int32_t>(prepared.units.size()), USPREP_DEFAULT, nullptr, &status);
  if (U_FAILURE(status)) return fail(std::string(kPasswordRefusedText));
  // One UTF-16 unit becomes at most three UTF-8 bytes, so this cannot run short.
  std::string utf8(static_cast<std::size_t>(n) * 3 + 4, '\0');
  int32_t bytes = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &bytes, prepared.units.data(), n,
              &status);
  if (U_FAILURE(status)) {
    // A plain string does not wipe itself, so this path does it by hand; on success the text moves
    // into SecretText.
    wipe_text(utf8);
    return fail(std::string(kEncryptFailedPrefix) + u_errorName(status));
  }
  utf8.resize(std::min<std::size_t>(static_cast<std::size_t>(bytes), 127));
  return SecretText(std::move(utf8));
}

Result<Written> protect_pdf(const Source& source, const SecretText& user,
                            const std::optional<SecretText>& owner, std::string_view out,
                            const output::ReplaceArg& replace) {
  // Checked before the source is opened, so a blank password is reported even when the file is
  // missing.
  if (user.empty()) return fail(std::string(kPasswordNeededText));
  const SecretText user_key = TW_TRY(prepare_password(user.reveal()));
  const SecretText owner_key =
      owner && !owner->empty() ? TW_TRY(prepare_password(owner->reveal())) : user_key;
  auto opened = TW_TRY(open_pdf_source(source));
  const auto confirmed = TW_TRY(output::confirm_save_target(out, replace));
  const auto pages = TW_TRY(page_list(opened.doc->qpdf())).size();
  std::string bytes;
  // qpdf reports errors by throwing; they become a Result here.
  try {
    QPDFWriter writer(opened.doc->qpdf());
    writer.setOutputMemory();
    // By default the writer carries over the encryption of an encrypted source, which would be the
    // old password's.
    writer.setPreserveEncryption(false);
    // These three settings leave stream data as the source stores it and write no object streams:
    // protecting does not recompress.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_disable);
    // P = -1324: printing (also high quality), copying and accessibility; no changes, notes,
    // form filling or assembly. A fresh key, salts and vectors come from the library's secure
    // random source each time.
    writer.setR6EncryptionParameters(user_key.reveal().c_str(), owner_key.reveal().c_str(),
                                     /*allow_accessibility=*/true, /*allow_extract=*/true,
                                     /*allow_assemble=*/false, /*allow_annotate_and_form=*/false,
                                     /*allow_form_filling=*/false, /*allow_modify_other=*/false,
                                     qpdf_r3p_full, /*encrypt_metadata_aes=*/true);
    writer.write();
    // The memory buffer is complete only after write() has returned.
    auto buffer = writer.getBufferSharedPointer();
    bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(std::string(kEncryptFailedPrefix) + e.what());
  }
  const auto written = TW_TRY(write_output_file(out, bytes, confirmed));
  return Written{std::string(out), written, static_cast<std::uint32_t>(pages)};
}

// The password travels inside `source`, so a missing or wrong one ends the call at the open,
// before anything is written.
Result<Written> unlock_pdf(const Source& source, std::string_view out,
                           const output::ReplaceArg& replace) {
  auto opened = TW_TRY(open_pdf_source(source));
  compress_streams(*opened.doc);
  return write_pdf_output(*opened.doc, out, replace);
}

Result<Written> optimize_pdf(const Source& source, std::string_view out,
                             const output::ReplaceArg& replace,
                             const std::optional<PictureMode>& pictures) {
  std::uint64_t before = 0;
  // If the size cannot be read, `before` stays 0 and the gain test below is skipped.
  if (auto st = platform::stat_path(source.path, /*follow_links=*/true)) before = st->size;
  auto opened = TW_TRY(open_pdf_source(source));
  // The writer writes only what the trailer reaches: what nothing refers to is gone.
  if (pictures) recompress_pictures(opened.doc->qpdf(), *pictures);
  compress_streams(*opened.doc);
  const auto confirmed = TW_TRY(output::confirm_save_target(out, replace));
  const auto pages = TW_TRY(page_list(opened.doc->qpdf())).size();
  const std::string bytes = TW_TRY(serialise(*opened.doc, /*object_streams=*/true));
  // For a source of 10000 bytes the margin is 100: a result of 9900 is refused, one of 9899 is
  // written.
  if (before != 0 && bytes.size() + before / 100 >= before)
    return fail(std::string(pictures ? kOptimizePicturesNoGainText : kOptimizeNoGainText));
  const auto written = TW_TRY(write_output_file(out, bytes, confirmed));
  return Written{std::string(out), written, static_cast<std::uint32_t>(pages)};
}

}  // namespace tw::pdf
