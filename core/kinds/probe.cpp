/*
 * Decides whether a file's bytes bear out the type claimed for it, by sending the claim to one
 * check of that format's structure. sniff_source reads the head itself and content_matches puts a
 * reader over two windows of bytes; both end in sniff_content, which sends KeePass, EPUB and
 * Office claims to checks of their own and the rest to by_mime. Those probes see the file through
 * a Probed, which answers from the head where it can, reads the source otherwise and keeps the
 * tail once read. A failed read comes back as false, and so as a refusal.
 */
#include "core/kinds/probe.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/fs/positioned.h"
#include "core/kinds/kdbx_head.h"
#include "core/kinds/package.h"
#include "core/kinds/probe_parts.h"
#include "core/textlist/decode.h"

namespace tw::kinds {

namespace probes {

// Served from the head only when the whole range lies in it: with a head of 131072 bytes, 100
// bytes at 131000 go to the source, as only 72 are left. Both bounds are compared by subtraction,
// because offset + len could wrap around.
bool Probed::read(std::uint64_t offset, std::size_t len, std::string& out) const {
  if (offset <= head_.size() && len <= head_.size() - offset) {
    out.assign(head_.substr(static_cast<std::size_t>(offset), len));
    return true;
  }
  // A range past the end of the file fails here without a read, and `out` is left as it was.
  if (offset > size_ || len > size_ - offset) return false;
  return read_exact_at(source_, offset, len, out, cancel_);
}

// The min keeps a small file from wrapping below zero: 10000 bytes give 1808, 5000 bytes give 0.
std::uint64_t Probed::tail_start() const {
  return size_ - std::min<std::uint64_t>(size_, kProbeTailBytes);
}

// Reads the tail on first use and keeps it. A failure is kept too, so later calls do not try the
// source again. The pointer is good for as long as this object lives.
const std::string* Probed::tail() const {
  if (tail_failed_) return nullptr;
  if (!tail_) {
    std::string t;
    if (!read(tail_start(), static_cast<std::size_t>(size_ - tail_start()), t)) {
      tail_failed_ = true;
      return nullptr;
    }
    tail_ = std::move(t);
  }
  return &*tail_;
}

// Finds the last occurrence and returns its offset in the file, not in the tail: in a file of
// 10000 bytes, a match at 8170 of the tail gives 9978. An unreadable tail and a missing pattern
// both give nullopt.
std::optional<std::uint64_t> Probed::tail_search(Bytes pattern) const {
  const std::string* t = tail();
  if (!t) return std::nullopt;
  const std::size_t at = t->rfind(pattern);
  if (at == std::string::npos) return std::nullopt;
  return tail_start() + at;
}

// The common reflected CRC-32, with a table built on the first call. The register starts with all
// bits set and is inverted at the end, so empty input gives 0.
std::uint32_t crc32(Bytes b) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : b) crc = table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool text_ok(Bytes b) { return textlist::looks_like_text(b); }

}  // namespace probes

namespace {

using namespace probes;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Types are compared exactly, and one not listed is refused. Probes given `in` can read past the
// head; those given `b` must decide on the head alone.
bool by_mime(const Probed& in, std::string_view mime) {
  const Bytes b = in.head();
  if (mime == "image/png") return png_probe(in);
  if (mime == "image/gif") return gif_probe(in);
  if (mime == "image/bmp") return bmp_probe(in);
  if (mime == "image/jxr") return tiff_probe(in, true);
  if (mime == "image/tiff") return tiff_probe(in, false);
  if (mime == "image/jpeg") return jpeg_probe(in);
  if (mime == "image/webp") return webp_probe(in);
  if (mime == "image/avif" || mime == "image/heif" || mime == "audio/mp4" || mime == "video/mp4" ||
      mime == "video/3gpp" || mime == "video/quicktime")
    return isobmff_probe(in, mime);
  if (mime == "image/x-exr") return exr_probe(b);
  if (mime == "image/x-portable-anymap" || mime == "image/x-tga" || mime == "image/qoi" ||
      mime == "image/x-farbfeld" || mime == "image/vnd.zbrush.pcx" || mime == "image/vnd.ms-dds")
    return plain_image_probe(b, mime);
  if (mime == "image/x-icon") return ico_probe(in);
  if (mime == "image/svg+xml") return svg_probe(b);
  if (mime == "image/vnd.adobe.photoshop") return psd_probe(b);
  if (mime == "image/vnd.radiance") return radiance_hdr_size(b);
  if (mime == "audio/mpeg") return mp3_probe(in, false);
  if (mime == "audio/aac") return mp3_probe(in, true);
  if (mime == "audio/wav") return riff_probe(in, "WAVE", "fmt ", "data");
  if (mime == "video/x-msvideo") return riff_probe(in, "AVI ", "hdrl", "movi");
  if (mime == "audio/ogg") return ogg_probe(b);
  if (mime == "audio/flac") return flac_probe(b);
  if (mime == "audio/x-ms-wma" || mime == "video/x-ms-wmv") return asf_probe(in);
  if (mime == "video/x-flv") return flv_probe(in);
  if (mime == "video/mpeg") return mpeg_ps_probe(b);
  if (mime == "video/mp2t") return mpeg_ts_probe(b);
  if (mime == "video/webm") return ebml_probe(b, true);
  if (mime == "video/x-matroska") return ebml_probe(b, false);
  if (mime == "text/plain") return text_ok(b);
  if (mime == "text/html") return html_probe(b);
  if (mime == "application/pdf") return pdf_probe(in);
  if (mime == "application/zip") return zip_probe(in, kNoLimit);
  if (mime == "application/vnd.rar") return sfx_probe(in);
  if (mime == "application/x-7z-compressed") return seven_zip_probe(in, false);
  if (mime == "application/x-7z-volume") return seven_zip_probe(in, true);
  if (mime == "application/gzip") return gzip_probe(in);
  // A tar archive consists of 512-byte blocks, so 10240 bytes may be one and 10241 cannot.
  if (mime == "application/x-tar") return in.size() % 512 == 0 && looks_like_tar(b, in.size());
  if (mime == "application/x-compressed-tar") return tar_gz_probe(in);
  if (mime == "application/x-compound-storage") return compound_file_probe(in);
  if (mime == "application/vnd.microsoft.portable-executable") return pe_probe(in);
  if (mime == "application/x-ms-shortcut") return shell_link_probe(in);
  if (mime == "application/x-internet-shortcut") return internet_shortcut_probe(b);
  return false;
}

// A file of which a head and a tail alone are at hand: bytes between them cannot be read.
class WindowsFile final : public fs::PositionedFile {
 public:
  // Keeps a reference only, so the ProbeInput must outlive this object.
  explicit WindowsFile(const ProbeInput& in) : in_(in) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken&) override {
    // With 200000 bytes the tail starts at 191808, and a read at 150000 fails. A read at 131000
    // returns the head's last 72 bytes, and the follow-up at 131072 then fails, so read_exact_at
    // reports the range as unreadable. Where the windows overlap, the head answers.
    const std::uint64_t tail_start = in_.size - in_.tail.size();
    Bytes from;
    if (offset < in_.head.size())
      from = in_.head.substr(static_cast<std::size_t>(offset));
    else if (offset >= tail_start && offset < in_.size)
      from = in_.tail.substr(static_cast<std::size_t>(offset - tail_start));
    else if (offset >= in_.size)
      return 0;
    else
      return fail(std::string(kOpenFormatRefusedText));
    const std::size_t n = std::min(buf.size(), from.size());
    std::copy_n(from.data(), n, buf.data());
    return n;
  }

 private:
  const ProbeInput& in_;
};

}  // namespace

bool read_exact_at(fs::RandomReader& source, std::uint64_t offset, std::size_t len,
                   std::string& out, const CancelToken& cancel) {
  // Filled by the reads alone: the open gate reads a head for every range a video element asks
  // for, and zeroing it first would add half again to the cost of reading it. The room handed
  // to the filling may be larger than asked for (Debian 12's standard library hands a string
  // growing out of its inline buffer twice that buffer), so `len` bounds the reads.
  bool whole = false;
  out.resize_and_overwrite(len, [&](char* data, std::size_t) {
    std::size_t got = 0;
    while (got < len) {
      auto r = source.read_at(offset + got, std::span(data + got, len - got), cancel);
      // A read of 0 bytes is the end of the data; without this exit the loop would not end.
      if (!r || *r == 0) break;
      got += *r;
    }
    // The lambda's return value sets the string's length, so success has to leave by this flag.
    // After a failure `out` holds the bytes that did arrive.
    whole = got == len;
    return got;
  });
  return whole;
}

bool sniff_content(fs::RandomReader& source, std::string_view head, const KindEntry& claimed,
                   const CancelToken& cancel) {
  const std::uint64_t size = source.size();
  // A head longer than its file contradicts itself, and the probes count on it being a prefix.
  if (head.size() > size) return false;
  const Probed in(source, cancel, head);
  switch (claimed.kind) {
    case ContentKind::Kdbx:
      // The size is tested first, so the header of an oversized database is not looked at.
      return size <= kMaxKdbxBytes && kdbx_header_check(head).has_value();
    case ContentKind::Epub:
      return epub_book_check(source, head, cancel);
    case ContentKind::Office:
      return office_package_check(source, head, claimed.mime, cancel);
    default:
      break;
  }
  // These are the lengths of the shortest and longest types in by_mime: "image/png" has 9
  // characters, the portable-executable type 45. A type outside them needs the bounds changed as
  // well.
  if (claimed.mime.size() < 9 || claimed.mime.size() > 45) return false;
  return by_mime(in, claimed.mime);
}

namespace {

// The types whose probe, when it passes on the first bytes of a head, passes on the whole head
// too: each looks at fixed places of the head, at a header or packet whose length it checks
// against the head's, or searches the head from its start, and reads all else through the
// source. A refusal on the short head is no verdict (a long Matroska header, a late MPEG video
// packet).
bool short_head_pass_holds(std::string_view mime) {
  // Leaving a type out costs only a longer read. Listing one whose probe breaks the rule above
  // could accept a file that the whole head would refuse.
  static constexpr std::array<std::string_view, 17> kTypes = {
      "video/x-matroska", "video/webm",      "video/mp4",  "video/quicktime", "video/3gpp",
      "audio/mp4",        "video/x-msvideo", "audio/wav",  "video/x-ms-wmv",  "audio/x-ms-wma",
      "video/x-flv",      "video/mpeg",      "video/mp2t", "audio/mpeg",      "audio/aac",
      "audio/ogg",        "audio/flac"};
  return std::find(kTypes.begin(), kTypes.end(), mime) != kTypes.end();
}

}  // namespace

bool sniff_source(fs::RandomReader& source, const KindEntry& claimed, const CancelToken& cancel) {
  const std::uint64_t size = source.size();
  std::string head;
  // A file of 4096 bytes or fewer goes straight to the full read, which would fetch the same
  // bytes.
  if (size > kProbeShortHeadBytes && short_head_pass_holds(claimed.mime)) {
    if (!read_exact_at(source, 0, kProbeShortHeadBytes, head, cancel)) return false;
    // Only a pass is final here; a refusal falls through to the longer head, read again from the
    // start.
    if (sniff_content(source, head, claimed, cancel)) return true;
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kProbeHeadBytes));
  if (!read_exact_at(source, 0, n, head, cancel)) return false;
  return sniff_content(source, head, claimed, cancel);
}

bool content_matches(const ProbeInput& in, const KindEntry& claimed) {
  auto source = fs::direct_reader(std::make_unique<WindowsFile>(in), in.size);
  return sniff_content(*source, in.head, claimed, CancelToken());
}

bool radiance_hdr_size(std::string_view b) {
  // Seven bytes is the length of the shorter signature, "#?RGBE\n".
  if (b.size() < 7) return false;
  if (!starts(b, "#?RADIANCE\n") && !starts(b, "#?RGBE\n")) return false;
  // The first blank line ends the header, and the line after it gives the resolution.
  const std::size_t end = b.find("\n\n");
  if (end == Bytes::npos) return false;
  const std::size_t line_start = end + 2;
  const std::size_t line_end = b.find('\n', line_start);
  if (line_end == Bytes::npos) return false;
  const Bytes line = b.substr(line_start, line_end - line_start);
  Bytes tokens[5];
  std::size_t count = 0;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t first = line.find_first_not_of(" \t\n\f\r", at);
    if (first == Bytes::npos) break;
    // The last token has no white space after it, so npos is cut to the line's end, which also
    // ends the loop.
    const std::size_t last = std::min(line.find_first_of(" \t\n\f\r", first), line.size());
    // A fifth token is still stored and then refused by the count below; a sixth must stop here,
    // before it is written past the array.
    if (count == 5) return false;
    tokens[count++] = line.substr(first, last - first);
    at = last;
  }
  if (count != 4 || tokens[0] != "-Y" || tokens[2] != "+X") return false;
  // Ten digits are enough for 4294967295 and cannot overflow 64 bits, so 9999999999 is computed
  // correctly and then refused by the range. Zero and a lone "+" are refused too.
  auto positive = [](Bytes t) {
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + std::uint64_t(c - '0');
    }
    return v > 0 && v <= 0xFFFFFFFFu;
  };
  if (!positive(tokens[1]) || !positive(tokens[3])) return false;
  // Searched only before the blank line, so the same text among the pixels does not count.
  if (b.substr(0, end).find("FORMAT=32-bit_rle_rgbe") == Bytes::npos) return false;
  return b.size() - (line_end + 1) >= 4;
}

}  // namespace tw::kinds
