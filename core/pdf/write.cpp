#include "core/pdf/write.h"

#include <zlib.h>

#include <limits>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/fs.h"

namespace tw::pdf {

namespace {

// The bytes a Filter entry and a new Length cost in the file, which compression must save.
constexpr std::size_t kFilterCost = 19;

bool deflate_9(const unsigned char* data, std::size_t size, std::string& out) {
  uLongf room = compressBound(static_cast<uLong>(size));
  out.resize(room);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &room, data, static_cast<uLong>(size), 9) !=
      Z_OK)
    return false;
  out.resize(room);
  return true;
}

}  // namespace

bool compress_stream(QPDFObjectHandle object) {
  try {
    if (!object.isStream()) return false;
    QPDFObjectHandle dict = object.getDict();
    if (dict.hasKey("/Filter") && !dict.getKey("/Filter").isNull()) return false;
    // Metadata stays readable to tools that look for it as plain text.
    if (dict.getKey("/Type").isNameAndEquals("/Metadata")) return false;
    auto raw = object.getRawStreamData();
    if (raw->getSize() > static_cast<std::size_t>(std::numeric_limits<uLong>::max())) return false;
    std::string packed;
    if (!deflate_9(raw->getBuffer(), raw->getSize(), packed)) return false;
    if (packed.size() + kFilterCost >= raw->getSize()) return false;
    object.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    return true;
  } catch (const std::exception&) {
    // A stream the reader cannot give stays as it is.
    return false;
  }
}

void compress_streams(Document& doc) {
  for (auto& object : doc.qpdf().getAllObjects()) compress_stream(object);
}

Result<std::string> serialise(Document& doc, bool object_streams) {
  try {
    QPDFWriter writer(doc.qpdf());
    writer.setOutputMemory();
    // A protected source is held decrypted; its output is never encrypted again by accident.
    writer.setPreserveEncryption(false);
    // Streams go out as the tool left them (the compression pass decides); the object streams
    // of the packed form are compressed by the writer.
    writer.setCompressStreams(object_streams);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(object_streams ? qpdf_o_generate : qpdf_o_disable);
    if (!doc.min_version().empty()) writer.setMinimumPDFVersion(doc.min_version());
    if (object_streams) writer.setMinimumPDFVersion("1.5");
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(std::string(kSerialiseFailedPrefix) + e.what());
  }
}

Result<std::uint64_t> write_output_file(std::string_view out, std::string_view bytes,
                                        const output::ConfirmedTarget& confirmed) {
  auto temp = TW_TRY(output::temp_output_in(out, "pdf"));
  {
    auto file = TW_TRY(platform::File::create_new(temp.output(), 0666));
    if (auto wrote = file.write_all(bytes); !wrote)
      return fail(std::string(kWriteFailedPrefix) + wrote.error().message);
    // A file about to replace another reaches the disk before the swap, so a crash cannot leave
    // the name holding an empty file; a new name has nothing to lose.
    if (confirmed.confirmed_version)
      if (auto synced = file.sync(); !synced)
        return fail(std::string(kWriteFailedPrefix) + synced.error().message);
  }
  TW_TRY(output::safe_replace_output(confirmed, temp.output(), out));
  return bytes.size();
}

Result<Written> write_pdf_output(Document& doc, std::string_view out,
                                 const output::ReplaceArg& replace, bool object_streams) {
  const auto confirmed = TW_TRY(output::confirm_save_target(out, replace));
  auto pages = TW_TRY(page_list(doc.qpdf()));
  const std::string bytes = TW_TRY(serialise(doc, object_streams));
  const auto written = TW_TRY(write_output_file(out, bytes, confirmed));
  return Written{std::string(out), written, static_cast<std::uint32_t>(pages.size())};
}

}  // namespace tw::pdf
