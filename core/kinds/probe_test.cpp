/*
 * Builds tiny files of many formats byte by byte and checks that their contents are accepted or
 * refused for the kind their name claims. Small builders lay out headers, sizes and checksums, and
 * the tables of cases vary one detail at a time. The first test goes through `probe`, which hands
 * over head, tail and size; the second goes through `sniff`, which hands over the head and a
 * reader for the rest; the last calls `content_matches` directly with a made-up size. Several
 * cases cut or patch the built bytes at fixed positions, so changing a builder's layout also
 * changes what those cases test.
 */
#include "core/kinds/probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/fs/positioned.h"
#include "core/kinds/bytes_testing.h"

namespace tw::kinds {
namespace {

using namespace std::string_literals;

// The whole file's bytes as the probe sees them: head, tail and size.
bool probe(const std::string& bytes, std::string_view name) {
  const auto claimed = kind_by_extension(name);
  // A name whose extension claims no kind passes here, while `sniff` answers false for it; the
  // a.unknownext case relies on this.
  if (!claimed) return true;
  // Subtracting the smaller of size and tail length keeps the start from wrapping below zero. A
  // file shorter than the tail is passed whole as its tail, so head and tail may overlap.
  const std::string_view all(bytes);
  return content_matches(
      {all.substr(0, kProbeHeadBytes),
       all.substr(all.size() - std::min(all.size(), kProbeTailBytes)), bytes.size()},
      *claimed);
}

// Big-endian, highest byte first: be(417, 2) gives 01 A1. Bits above the requested width are
// dropped.
std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
  return out;
}
using testing::le;

// Bitwise reflected CRC-32, kept apart from the module's own `crc32`, so the expected checksums
// don't come from the code under test.
std::uint32_t crc(std::string_view b) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : b) {
    c ^= static_cast<std::uint8_t>(ch);
    // The subtraction yields an all-ones mask when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The probe over the whole file's bytes, read through a source.
bool sniff(const std::string& bytes, std::string_view name) {
  const auto claimed = kind_by_extension(name);
  // False rather than true, so a case expecting acceptance can't pass merely because its extension
  // is unknown.
  if (!claimed) return false;
  auto source = fs::bytes_reader(bytes);
  return sniff_content(*source, std::string_view(bytes).substr(0, kProbeHeadBytes), *claimed,
                       CancelToken());
}

// The size counts its own four bytes and the type as well as the body: an empty "free" box is 8
// bytes long and says 8.
std::string box(std::string_view type, const std::string& body) {
  return be(body.size() + 8, 4) + std::string(type) + body;
}
// The brand stands both as the major brand and as the only compatible one, with a minor version of
// 0 between, so no second brand can get the file accepted.
std::string mp4(std::string_view brand, const std::string& boxes) {
  return box("ftyp", std::string(brand) + be(0, 4) + std::string(brand)) + boxes;
}
// An odd body is followed by one zero byte that the size leaves out: a 3-byte body says 3 but
// takes 12 bytes with its 8-byte header.
std::string chunk(std::string_view id, const std::string& body) {
  return std::string(id) + le(body.size(), 4) + body + (body.size() % 2 ? "\0"s : ""s);
}
// The size covers the form name and the chunks, but not the first 8 bytes of the file.
std::string riff(std::string_view form, const std::string& chunks) {
  return "RIFF" + le(chunks.size() + 4, 4) + std::string(form) + chunks;
}
// The CRC covers type and data but not the length, so both are joined before it is taken.
std::string png_chunk(std::string_view type, const std::string& data) {
  const std::string typed = std::string(type) + data;
  return be(data.size(), 4) + typed + be(crc(typed), 4);
}
// A 1 by 1 picture of 8-bit RGB, with the caller's chunks between header and end. With one IDAT
// byte it is 8 + 25 + 13 + 12 = 58 bytes, so the case cut to 50 loses part of the IEND chunk.
std::string png(const std::string& middle) {
  return "\x89PNG\r\n\x1A\n"s + png_chunk("IHDR", be(1, 4) + be(1, 4) + "\x08\x02\0\0\0"s) +
         middle + png_chunk("IEND", "");
}
// An MPEG-1 Layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
std::string mp3_frame() { return "\xFF\xFB\x90\x00"s + std::string(413, '\0'); }
// The segment lengths count their own two bytes: 11 for the one-component frame header, 8 for the
// scan header. The end marker starts at byte 34, which is why a case cuts there to get a picture
// that never ends.
std::string jpeg(std::uint16_t width, const std::string& after) {
  return "\xFF\xD8"s + "\xFF\xC0"s + be(11, 2) + "\x08"s + be(1, 2) + be(width, 2) +
         "\x01\x01\x11\0"s + "\xFF\xDA"s + be(8, 2) + "\x01\x01\0\0\x3F\0"s + "scan data" +
         "\xFF\xD9"s + after;
}
// 22 bytes without a comment, so keeping 21 truncates the record. The comment length is always
// true to the comment; a case appends a stray byte afterwards to break the match with the file's
// end.
std::string zip_end(std::uint16_t disk, const std::string& comment) {
  return "PK\x05\x06"s + le(disk, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
         le(comment.size(), 2) + comment;
}
// The offset counts from the end of the 32-byte start header. 10 + 8 ends at byte 50 of 64 and
// fits; 100 + 10 would end at 142, acceptable only for the volume name a.7z.001. `file_size` must
// be at least 32, or the padding length wraps.
std::string seven_zip(std::uint64_t next_offset, std::uint64_t next_size, std::size_t file_size) {
  const std::string start = le(next_offset, 8) + le(next_size, 8) + le(0, 4);
  std::string out = "7z\xBC\xAF\x27\x1C\0\x04"s + le(crc(start), 4) + start;
  return out + std::string(file_size - out.size(), '\0');
}
// The checksum runs from the size byte onwards. Flipping its lowest bit is enough to make the bad
// variant, with all other bytes unchanged.
std::string rar5(bool good_crc) {
  const std::string header = "\x03\x01\x00\x00"s;  // size 3, main archive header, no flags
  return "Rar!\x1A\x07\x01\x00"s + le(crc(header) ^ (good_crc ? 0 : 1), 4) + header +
         std::string(16, '\0');
}
// The older format keeps only the low 16 bits of the CRC-32. Its header size of 13 is these 11
// bytes plus the 2 of the checksum.
std::string rar4() {
  const std::string body = "\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00"s;  // type, flags, size 13
  return "Rar!\x1A\x07\x00"s + le(crc(body) & 0xFFFF, 2) + body + std::string(16, '\0');
}
// The pointer at byte 60 leads to the PE signature at 64. The section table then ends at 64 + 24 +
// 240 + 40 per section, 408 for two, and the cases put the file's end exactly there and one byte
// short.
std::string pe(std::uint32_t sections, std::size_t file_size) {
  std::string out = "MZ"s + std::string(58, '\0') + le(64, 4);
  out += "PE\0\0"s + le(0x8664, 2) + le(sections, 2) + std::string(12, '\0') + le(240, 2) +
         le(0x22, 2) + "\x0B\x02"s;
  return out + std::string(file_size - out.size(), '\0');
}
// The byte after the version holds the multipart flag. Each window is a named, typed attribute of
// 16 bytes, spanning 0 to 3 both ways, and the lone zero byte after them ends the header.
std::string exr(bool multipart, bool data_window) {
  std::string out = "\x76\x2F\x31\x01\x02"s + (multipart ? "\x10"s : "\0"s) + "\0\0"s;
  const std::string window = le(0, 4) + le(0, 4) + le(3, 4) + le(3, 4);
  if (data_window) out += "dataWindow\0box2i\0"s + le(16, 4) + window;
  out += "displayWindow\0box2i\0"s + le(16, 4) + window;
  return out + "\0"s + std::string(16, '\0');
}
// Pixels start at 54, after 14 + 40 header bytes. At 24 bits a row of two pixels takes 6 bytes
// padded to 8, so two rows fill the file to exactly 70; a height of 4000 would need 32000 bytes. A
// negative height means rows stored top down.
std::string bmp(std::uint32_t compression, std::uint16_t bits, std::int32_t height) {
  std::string info = le(40, 4) + le(2, 4) + le(static_cast<std::uint32_t>(height), 4) + le(1, 2) +
                     le(bits, 2) + le(compression, 4) + le(8, 4) + std::string(16, '\0');
  std::string out = "BM"s + le(70, 4) + le(0, 4) + le(54, 4) + info;
  return out + std::string(70 - out.size(), '\0');
}
// The directory takes 6 bytes plus 16 per entry, so with one image 22 is the first offset behind
// it, and 10 points back into the directory itself.
std::string ico(std::uint16_t count, std::uint32_t offset) {
  std::string out = "\0\0\x01\0"s + le(count, 2);
  for (int i = 0; i < count; ++i) out += "\x10\x10\0\0\x01\0\x20\0"s + le(40, 4) + le(offset, 4);
  return out + std::string(200, '\0');
}
// Three channels, 4 by 4 pixels. Depth and colour mode are left to the caller: 16-bit Lab (mode 9)
// has to pass, mode 5 has to fail.
std::string psd(std::uint16_t depth, std::uint16_t mode) {
  return "8BPS"s + be(1, 2) + std::string(6, '\0') + be(3, 2) + be(4, 4) + be(4, 4) + be(depth, 2) +
         be(mode, 2) + std::string(20, '\0');
}
// No colour tables, so the LZW code size is byte 24 of the file; a cut to 24 keeps it but loses
// the data block, its terminator and the trailer. Code size 8 is accepted and 9 refused.
std::string gif(int code_size) {
  return "GIF89a"s + le(1, 2) + le(1, 2) + "\0\0\0"s + "\x2C"s + le(0, 2) + le(0, 2) + le(1, 2) +
         le(1, 2) + "\0"s + char(code_size) + "\x02\x4C\x01\0;"s + std::string(4, '\0');
}
// `packet` includes the prefix: 188 with none puts sync bytes at 0, 188, 376; 192 with 4 puts them
// at 4, 196, 388.
std::string ts(std::size_t packet, std::size_t prefix) {
  std::string out;
  for (int k = 0; k < 5; ++k)
    out +=
        std::string(prefix, '\0') + "\x47\x40\x00\x10"s + std::string(packet - prefix - 4, '\xFF');
  return out;
}

// A small PDF whose cross-reference offset points at its "xref" table.
std::string pdf() {
  // The table starts at byte 29, taken from the string's length before it is appended, so the
  // offset stays right if the objects above change.
  std::string out = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  const std::size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<<>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

TEST(ContentProbe, BytesMustBeWhatTheExtensionClaims) {
  const std::string picture = png(png_chunk("IDAT", "x"));
  const std::string exe = pe(1, 400);
  // An empty file is fine as Markdown but not as PNG, and letter case in the extension doesn't
  // matter. An empty tar needs two zero blocks of 512 bytes, so 1024 pass and 512 fail.
  const struct {
    std::string bytes;
    std::string name;
    bool ok;
  } cases[] = {
      {pdf(), "a.pdf", true},
      {pdf(), "A.PDF", true},
      {exe, "a.pdf", false},
      {"%PDF-1.4\nno end", "a.pdf", false},
      {"%PDF-1.4\n" + std::string(20, 'x') + "\nstartxref\n99999\n%%EOF\n", "a.pdf", false},
      {"%PDF-3.0\n" + pdf().substr(9), "a.pdf", false},
      {picture, "a.png", true},
      {picture, "a.jpg", false},
      {"", "a.png", false},
      {"", "a.md", true},
      {"plain text\n", "a.md", true},
      {"bin\x01", "a.md", false},
      {"\n %PDF-1.4", "a.html", false},
      {exe, "a.exe", true},
      {gif(8), "a.gif", true},
      {gif(8).substr(0, 24), "a.gif", false},
      {"PK\x03\x04"s + std::string(26, '\0') + zip_end(0, ""), "a.zip", true},
      {exe, "a.docx", false},
      {std::string(1024, '\0'), "a.tar", true},
      {std::string(512, '\0'), "a.tar", false},
      {exe, "a.unknownext", true},
  };
  // Expectations rather than assertions, so one failing case doesn't hide the rest. The size is
  // printed instead of the bytes, which may be binary.
  for (const auto& c : cases)
    EXPECT_EQ(probe(c.bytes, c.name), c.ok) << c.name << " " << c.bytes.size();
}

TEST(ContentProbe, StructuresAreWalkedNotJustSignaturesMatched) {
  std::string many_boxes;
  // 300 boxes of 8 bytes put 2400 bytes between index and data, so the walk must not give up after
  // a small number of boxes.
  for (int i = 0; i < 300; ++i) many_boxes += box("free", "");
  const std::string moov = box("moov", std::string(8, '\0')), mdat = box("mdat", "data");
  // 16 bytes of PCM format: mono, 8000 samples and bytes a second, 8 bits. A case with a 14-byte
  // body is refused.
  const std::string fmt =
      chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2));
  // 48 bytes with a RIFF size of 40, so dropping the last byte leaves the declared end beyond the
  // file.
  const std::string wav = riff("WAVE", fmt + chunk("data", "abcd"));
  // A writer that can't seek back leaves all ones in both sizes, so neither the RIFF nor the data
  // length can be checked against the file.
  std::string streamed = "RIFF\xFF\xFF\xFF\xFFWAVE"s + fmt + "data\xFF\xFF\xFF\xFF"s + "samples";
  std::string zero_size = wav;
  zero_size.replace(4, 4, std::string(4, '\0'));
  // A 512-byte header without the "ustar" magic, so only the checksum can vouch for it. Its octal
  // size 10 means 8 bytes, which take one block; with two end blocks the file is 2048 bytes, and
  // the case one byte shorter is refused.
  const std::string tar_header = [] {
    std::string h = "old-style-name" + std::string(86, '\0') + "0000644" + '\0' + "0000000" + '\0' +
                    "0000000" + '\0' + "00000000010" + '\0' + "00000000000" + '\0' +
                    std::string(8, ' ') + '0' + std::string(355, '\0');
    std::uint64_t sum = 0;
    // The sum is taken while the checksum field still holds eight spaces, as tar defines it. The
    // cast keeps bytes above 127 from being added as negative numbers.
    for (char c : h) sum += static_cast<std::uint8_t>(c);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum));
    // Six octal digits and a NUL replace seven of the eight spaces; the last one stays, giving the
    // field its customary ending.
    h.replace(148, 7, std::string(field, 6) + '\0');
    return h;
  }();
  // The size byte 8B means 11: 7 bytes for the DocType element and 4 for the one after it. The
  // Matroska head says 8F, 15, as its name is four letters longer.
  const std::string ebml_head = "\x1A\x45\xDF\xA3\x8B\x42\x82\x84webm\x42\x87\x81\x02"s;
  const std::string mkv_head = "\x1A\x45\xDF\xA3\x8F\x42\x82\x88matroska\x42\x87\x81\x02"s;
  // The size is written in eight bytes, the leading 01 marking that width, and its value 16
  // matches the zero bytes that follow.
  const std::string segment = "\x18\x53\x80\x67\x01\0\0\0\0\0\0\x10"s + std::string(16, '\0');
  const std::string pdf_text = pdf();
  const std::size_t xref = pdf_text.find("xref\n");
  std::string pdf_off = pdf_text;
  // Moves the offset from 29 to 26, just before the table. Both have two digits, so nothing else
  // in the file shifts.
  pdf_off.replace(pdf_off.find("startxref\n") + 10, std::to_string(xref).size(),
                  std::to_string(xref - 3));
  // 101 bytes in front move the table to 130 while the offset still says 29, which is right only
  // when counted from the %PDF header.
  const std::string junk_pdf = std::string(100, 'j') + "\n" + pdf_text;
  // The 20000 trailing bytes outrun the 8 KiB tail, so the end marker can't be found by looking at
  // the file's last bytes alone.
  const std::string motion = jpeg(4, std::string(20000, '\x55'));
  const struct {
    std::string bytes;
    std::string name;
    bool ok;
  } cases[] = {
      // ISO base media: the top-level walk must end at the file's end with an index and data.
      {mp4("isom", moov + mdat), "a.mp4", true},
      {mp4("isom", moov), "a.mp4", false},
      {mp4("isom", moov + mdat) + "x", "a.mp4", false},
      {mp4("isom", moov + many_boxes + mdat), "a.mp4", true},  // a fragmented file's many boxes
      {mp4("qt  ", moov + mdat), "a.m4a", false},
      {mp4("qt  ", moov + mdat), "a.mov", true},
      {mp4("heic", moov + mdat), "a.heic", false},
      {mp4("heic", box("meta", std::string(8, '\0')) + mdat), "a.heic", true},
      // RIFF: both named chunks, a walk that ends at the RIFF end; streamed WAVs without sizes.
      {wav, "a.wav", true},
      {riff("WAVE", chunk("fmt ", std::string(14, '\0')) + chunk("data", "abcd")), "a.wav", false},
      {wav.substr(0, wav.size() - 1), "a.wav", false},
      {streamed, "a.wav", true},
      {zero_size, "a.wav", true},
      {riff("AVI ", chunk("LIST", "hdrl" + std::string(8, 'h')) +
                        chunk("LIST", "movi" + std::string(8, 'm'))),
       "a.avi", true},
      // MPEG audio: two frames in a row, after an ID3v2.4 tag with its footer.
      {"ID3\x04\0\x10\0\0\0\x02"s + std::string(12, '\0') + mp3_frame() + mp3_frame(), "a.mp3",
       true},
      {mp3_frame() + std::string(500, 'x'), "a.mp3", false},
      {"\xFF\xFB\x00\x00"s + std::string(900, '\0'), "a.mp3", false},  // free format
      // Matroska and WebM by their DocType.
      {ebml_head + segment, "a.mkv", true},
      {ebml_head + segment, "a.webm", true},
      {mkv_head + segment, "a.webm", false},
      {mkv_head + segment, "a.mkv", true},
      {ts(188, 0), "a.ts", true},
      {ts(192, 4), "a.m2ts", true},
      // PDF: the cross-reference offset must point at the table, also counted from the header.
      {pdf_off, "a.pdf", false},
      {junk_pdf, "a.pdf", true},
      // Pictures.
      {png(png_chunk("IDAT", "x")), "a.png", true},
      {png(png_chunk("IDAT", "")), "a.png", false},
      {png(std::string() +
           [] {
             std::string text;
             // 130 chunks of 13 bytes are only 1690 bytes, well inside the head, so the refusal
             // comes from their number and not from the distance to IDAT.
             for (int i = 0; i < 130; ++i) text += png_chunk("tEXt", "k");
             return text;
           }() +
           png_chunk("IDAT", "x")),
       "a.png", false},
      {png(png_chunk("IDAT", "x")).substr(0, 50), "a.png", false},
      {jpeg(4, ""), "a.jpg", true},
      {jpeg(0, ""), "a.jpg", false},
      {motion, "a.jpg", true},  // data after the end of the picture
      {jpeg(4, "").substr(0, 34) + std::string(20000, '\x55'), "a.jpg", false},
      {gif(8), "a.gif", true},
      {gif(9), "a.gif", false},
      {bmp(0, 24, 2), "a.bmp", true},
      {bmp(0, 24, -2), "a.bmp", true},
      {bmp(1, 4, 2), "a.bmp", false},
      {bmp(0, 24, 4000), "a.bmp", false},
      {ico(1, 22), "a.ico", true},
      {ico(0, 22), "a.ico", false},
      {ico(1, 10), "a.ico", false},
      {psd(16, 9), "a.psd", true},
      {psd(8, 5), "a.psd", false},
      {exr(false, true), "a.exr", true},
      {exr(true, true), "a.exr", false},
      {exr(false, false), "a.exr", false},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y +2 +X 3\npixels", "a.hdr", true},
      {"#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 3\npixels", "a.hdr", false},
      {"#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 +X 3\npixels", "a.hdr", false},
      {"#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 3\npixels", "a.hdr", false},
      {"#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\npix", "a.hdr", false},
      {"<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e 'x'>]><!-- c --><svg/>", "a.svg", true},
      {"<s:svg xmlns:s='http://www.w3.org/2000/svg'/>", "a.svg", true},
      {"<svg xmlns='http://example.com/other'/>", "a.svg", false},
      {"<s:svg/>", "a.svg", false},
      {"text <svg/>", "a.svg", false},
      {"<html><svg/></html>", "a.svg", false},
      // Archives and programs.
      {zip_end(0, ""), "a.zip", true},
      {zip_end(0, "").substr(0, 21), "a.zip", false},
      {zip_end(0, "note") + "x", "a.zip", false},
      {zip_end(1, ""), "a.zip", false},
      {seven_zip(10, 8, 64), "a.7z", true},
      {seven_zip(100, 10, 64), "a.7z", false},
      {seven_zip(100, 10, 64), "a.7z.001", true},
      {rar5(true), "a.rar", true},
      {rar5(false), "a.rar", false},
      {rar4(), "a.rar", true},
      {"MZ"s + std::string(900000, '\0') + rar5(true), "a.rar", true},
      {"MZ"s + std::string(1100000, '\0') + rar5(true), "a.rar", false},
      {"\x1F\x8B\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0"s, "a.gz", false},  // 19 bytes
      {"\x1F\x8B\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0"s, "a.gz", true},
      {pe(2, 64 + 24 + 240 + 80), "a.exe", true},
      {pe(2, 64 + 24 + 240 + 79), "a.exe", false},
      {tar_header + std::string(1536, '\0'), "a.tar", true},
      {tar_header + std::string(1535, '\0'), "a.tar", false},
      {std::string(1024, '\0'), "a.tar", true},
      // Internet shortcuts: the URL key in its section, any letter case, also in UTF-16.
      {"[internetshortcut]\r\n url = https://example.com\r\n", "a.url", true},
      {"[InternetShortcut]\nURL=\n", "a.url", false},
      {"[Other]\nURL=https://example.com\n", "a.url", false},
      {"\xFF\xFE[\0I\0n\0t\0e\0r\0n\0e\0t\0S\0h\0o\0r\0t\0c\0u\0t\0]\0\n\0U\0R\0L\0=\0x\0"s,
       "a.url", true},
      // Sizes the head checks compare with the file's.
      {"FLV\x01\x05\0\0\0\x09\0\0\0\0\x12\0\x01\0"s + std::string(10, '\0'), "a.flv", false},
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"s + le(53, 8) + le(2, 4) +
           "\x01\x02"s + std::string(23, '\0'),
       "a.wma", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sniff(c.bytes, c.name), c.ok) << c.name << " of " << c.bytes.size() << " bytes";
}

// The size is passed as a plain number, so no huge file is needed. Both calls use the same valid
// head, leaving the size as the only possible cause of the refusal.
TEST(ContentProbe, KeepassAboveTheSizeCapIsRefusedUnread) {
  // A KeePass 3.1 head: signature, versions, the transform rounds and the end field.
  const std::string head = "\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5\x01\0\x03\0"s + "\x06"s + le(8, 2) +
                           le(6000, 8) + "\0"s + le(4, 2) + "\r\n\r\n" + "data";
  const auto claimed = kind_by_extension("a.kdbx");
  // Stops the test here if the extension is unknown, since the lines below dereference the result.
  ASSERT_TRUE(claimed);
  // The cap itself is still allowed; one byte more is refused.
  EXPECT_TRUE(content_matches({head, head, kMaxKdbxBytes}, *claimed));
  EXPECT_FALSE(content_matches({head, head, kMaxKdbxBytes + 1}, *claimed));
}

}  // namespace
}  // namespace tw::kinds
