#include "core/textlist/encoding.h"

#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/textlist/code_tables.h"
#include "core/textlist/decode.h"

namespace tw::textlist {

namespace {

struct EncodingInfo {
  Encoding encoding;
  std::string_view name;
  // The ICU converter that decodes it; null where the decoding is our own.
  const char* converter;
};

// The ICU converters chosen for the standard's tables: windows-31j is the standard's Shift_JIS,
// windows-949 its EUC-KR, gb18030 decodes both GB encodings, and the HKSCS table its Big5.
constexpr EncodingInfo kEncodings[] = {
    {Encoding::Utf8, "UTF-8", nullptr},
    {Encoding::Ibm866, "IBM866", "ibm-866"},
    {Encoding::Iso8859_2, "ISO-8859-2", "ISO-8859-2"},
    {Encoding::Iso8859_3, "ISO-8859-3", "ISO-8859-3"},
    {Encoding::Iso8859_4, "ISO-8859-4", "ISO-8859-4"},
    {Encoding::Iso8859_5, "ISO-8859-5", "ISO-8859-5"},
    {Encoding::Iso8859_6, "ISO-8859-6", "ISO-8859-6"},
    {Encoding::Iso8859_7, "ISO-8859-7", "ISO-8859-7"},
    {Encoding::Iso8859_8, "ISO-8859-8", "ISO-8859-8"},
    {Encoding::Iso8859_8I, "ISO-8859-8-I", "ISO-8859-8"},
    {Encoding::Iso8859_10, "ISO-8859-10", "ISO-8859-10"},
    {Encoding::Iso8859_13, "ISO-8859-13", "ISO-8859-13"},
    {Encoding::Iso8859_14, "ISO-8859-14", "ISO-8859-14"},
    {Encoding::Iso8859_15, "ISO-8859-15", "ISO-8859-15"},
    {Encoding::Iso8859_16, "ISO-8859-16", nullptr},
    {Encoding::Koi8R, "KOI8-R", "KOI8-R"},
    {Encoding::Koi8U, "KOI8-U", "KOI8-U"},
    {Encoding::Macintosh, "macintosh", "macintosh"},
    {Encoding::Windows874, "windows-874", "windows-874"},
    {Encoding::Windows1250, "windows-1250", "windows-1250"},
    {Encoding::Windows1251, "windows-1251", "windows-1251"},
    {Encoding::Windows1252, "windows-1252", "windows-1252"},
    {Encoding::Windows1253, "windows-1253", "windows-1253"},
    {Encoding::Windows1254, "windows-1254", "windows-1254"},
    {Encoding::Windows1255, "windows-1255", "windows-1255"},
    {Encoding::Windows1256, "windows-1256", "windows-1256"},
    {Encoding::Windows1257, "windows-1257", "windows-1257"},
    {Encoding::Windows1258, "windows-1258", "windows-1258"},
    {Encoding::XMacCyrillic, "x-mac-cyrillic", "x-mac-cyrillic"},
    {Encoding::Gbk, "GBK", "gb18030"},
    {Encoding::Gb18030, "gb18030", "gb18030"},
    {Encoding::Big5, "Big5", "Big5-HKSCS"},
    {Encoding::EucJp, "EUC-JP", "EUC-JP"},
    {Encoding::Iso2022Jp, "ISO-2022-JP", "ISO-2022-JP"},
    {Encoding::ShiftJis, "Shift_JIS", "windows-31j"},
    {Encoding::EucKr, "EUC-KR", "windows-949"},
    {Encoding::Replacement, "replacement", nullptr},
    {Encoding::Utf16Be, "UTF-16BE", nullptr},
    {Encoding::Utf16Le, "UTF-16LE", nullptr},
    {Encoding::XUserDefined, "x-user-defined", nullptr},
};

constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < std::size(kEncodings); ++i)
    if (static_cast<std::size_t>(kEncodings[i].encoding) != i) return false;
  return true;
}
static_assert(table_in_enum_order());

const EncodingInfo& info(Encoding e) { return kEncodings[static_cast<std::size_t>(e)]; }

struct Label {
  std::string_view label;
  Encoding encoding;
};

// The standard's labels, sorted for a binary search.
constexpr auto kLabels = [] {
  std::array labels{
      Label{"866", Encoding::Ibm866},
      Label{"ansi_x3.4-1968", Encoding::Windows1252},
      Label{"arabic", Encoding::Iso8859_6},
      Label{"ascii", Encoding::Windows1252},
      Label{"asmo-708", Encoding::Iso8859_6},
      Label{"big5", Encoding::Big5},
      Label{"big5-hkscs", Encoding::Big5},
      Label{"chinese", Encoding::Gbk},
      Label{"cn-big5", Encoding::Big5},
      Label{"cp1250", Encoding::Windows1250},
      Label{"cp1251", Encoding::Windows1251},
      Label{"cp1252", Encoding::Windows1252},
      Label{"cp1253", Encoding::Windows1253},
      Label{"cp1254", Encoding::Windows1254},
      Label{"cp1255", Encoding::Windows1255},
      Label{"cp1256", Encoding::Windows1256},
      Label{"cp1257", Encoding::Windows1257},
      Label{"cp1258", Encoding::Windows1258},
      Label{"cp819", Encoding::Windows1252},
      Label{"cp866", Encoding::Ibm866},
      Label{"csbig5", Encoding::Big5},
      Label{"cseuckr", Encoding::EucKr},
      Label{"cseucpkdfmtjapanese", Encoding::EucJp},
      Label{"csgb2312", Encoding::Gbk},
      Label{"csibm866", Encoding::Ibm866},
      Label{"csiso2022jp", Encoding::Iso2022Jp},
      Label{"csiso2022kr", Encoding::Replacement},
      Label{"csiso58gb231280", Encoding::Gbk},
      Label{"csiso88596e", Encoding::Iso8859_6},
      Label{"csiso88596i", Encoding::Iso8859_6},
      Label{"csiso88598e", Encoding::Iso8859_8},
      Label{"csiso88598i", Encoding::Iso8859_8I},
      Label{"csisolatin1", Encoding::Windows1252},
      Label{"csisolatin2", Encoding::Iso8859_2},
      Label{"csisolatin3", Encoding::Iso8859_3},
      Label{"csisolatin4", Encoding::Iso8859_4},
      Label{"csisolatin5", Encoding::Windows1254},
      Label{"csisolatin6", Encoding::Iso8859_10},
      Label{"csisolatin9", Encoding::Iso8859_15},
      Label{"csisolatinarabic", Encoding::Iso8859_6},
      Label{"csisolatincyrillic", Encoding::Iso8859_5},
      Label{"csisolatingreek", Encoding::Iso8859_7},
      Label{"csisolatinhebrew", Encoding::Iso8859_8},
      Label{"cskoi8r", Encoding::Koi8R},
      Label{"csksc56011987", Encoding::EucKr},
      Label{"csmacintosh", Encoding::Macintosh},
      Label{"csshiftjis", Encoding::ShiftJis},
      Label{"csunicode", Encoding::Utf16Le},
      Label{"cyrillic", Encoding::Iso8859_5},
      Label{"dos-874", Encoding::Windows874},
      Label{"ecma-114", Encoding::Iso8859_6},
      Label{"ecma-118", Encoding::Iso8859_7},
      Label{"elot_928", Encoding::Iso8859_7},
      Label{"euc-jp", Encoding::EucJp},
      Label{"euc-kr", Encoding::EucKr},
      Label{"gb18030", Encoding::Gb18030},
      Label{"gb2312", Encoding::Gbk},
      Label{"gb_2312", Encoding::Gbk},
      Label{"gb_2312-80", Encoding::Gbk},
      Label{"gbk", Encoding::Gbk},
      Label{"greek", Encoding::Iso8859_7},
      Label{"greek8", Encoding::Iso8859_7},
      Label{"hebrew", Encoding::Iso8859_8},
      Label{"hz-gb-2312", Encoding::Replacement},
      Label{"ibm819", Encoding::Windows1252},
      Label{"ibm866", Encoding::Ibm866},
      Label{"iso-10646-ucs-2", Encoding::Utf16Le},
      Label{"iso-2022-cn", Encoding::Replacement},
      Label{"iso-2022-cn-ext", Encoding::Replacement},
      Label{"iso-2022-jp", Encoding::Iso2022Jp},
      Label{"iso-2022-kr", Encoding::Replacement},
      Label{"iso-8859-1", Encoding::Windows1252},
      Label{"iso-8859-10", Encoding::Iso8859_10},
      Label{"iso-8859-11", Encoding::Windows874},
      Label{"iso-8859-13", Encoding::Iso8859_13},
      Label{"iso-8859-14", Encoding::Iso8859_14},
      Label{"iso-8859-15", Encoding::Iso8859_15},
      Label{"iso-8859-16", Encoding::Iso8859_16},
      Label{"iso-8859-2", Encoding::Iso8859_2},
      Label{"iso-8859-3", Encoding::Iso8859_3},
      Label{"iso-8859-4", Encoding::Iso8859_4},
      Label{"iso-8859-5", Encoding::Iso8859_5},
      Label{"iso-8859-6", Encoding::Iso8859_6},
      Label{"iso-8859-6-e", Encoding::Iso8859_6},
      Label{"iso-8859-6-i", Encoding::Iso8859_6},
      Label{"iso-8859-7", Encoding::Iso8859_7},
      Label{"iso-8859-8", Encoding::Iso8859_8},
      Label{"iso-8859-8-e", Encoding::Iso8859_8},
      Label{"iso-8859-8-i", Encoding::Iso8859_8I},
      Label{"iso-8859-9", Encoding::Windows1254},
      Label{"iso-ir-100", Encoding::Windows1252},
      Label{"iso-ir-101", Encoding::Iso8859_2},
      Label{"iso-ir-109", Encoding::Iso8859_3},
      Label{"iso-ir-110", Encoding::Iso8859_4},
      Label{"iso-ir-126", Encoding::Iso8859_7},
      Label{"iso-ir-127", Encoding::Iso8859_6},
      Label{"iso-ir-138", Encoding::Iso8859_8},
      Label{"iso-ir-144", Encoding::Iso8859_5},
      Label{"iso-ir-148", Encoding::Windows1254},
      Label{"iso-ir-149", Encoding::EucKr},
      Label{"iso-ir-157", Encoding::Iso8859_10},
      Label{"iso-ir-58", Encoding::Gbk},
      Label{"iso8859-1", Encoding::Windows1252},
      Label{"iso8859-10", Encoding::Iso8859_10},
      Label{"iso8859-11", Encoding::Windows874},
      Label{"iso8859-13", Encoding::Iso8859_13},
      Label{"iso8859-14", Encoding::Iso8859_14},
      Label{"iso8859-15", Encoding::Iso8859_15},
      Label{"iso8859-2", Encoding::Iso8859_2},
      Label{"iso8859-3", Encoding::Iso8859_3},
      Label{"iso8859-4", Encoding::Iso8859_4},
      Label{"iso8859-5", Encoding::Iso8859_5},
      Label{"iso8859-6", Encoding::Iso8859_6},
      Label{"iso8859-7", Encoding::Iso8859_7},
      Label{"iso8859-8", Encoding::Iso8859_8},
      Label{"iso8859-9", Encoding::Windows1254},
      Label{"iso88591", Encoding::Windows1252},
      Label{"iso885910", Encoding::Iso8859_10},
      Label{"iso885911", Encoding::Windows874},
      Label{"iso885913", Encoding::Iso8859_13},
      Label{"iso885914", Encoding::Iso8859_14},
      Label{"iso885915", Encoding::Iso8859_15},
      Label{"iso88592", Encoding::Iso8859_2},
      Label{"iso88593", Encoding::Iso8859_3},
      Label{"iso88594", Encoding::Iso8859_4},
      Label{"iso88595", Encoding::Iso8859_5},
      Label{"iso88596", Encoding::Iso8859_6},
      Label{"iso88597", Encoding::Iso8859_7},
      Label{"iso88598", Encoding::Iso8859_8},
      Label{"iso88599", Encoding::Windows1254},
      Label{"iso_8859-1", Encoding::Windows1252},
      Label{"iso_8859-15", Encoding::Iso8859_15},
      Label{"iso_8859-1:1987", Encoding::Windows1252},
      Label{"iso_8859-2", Encoding::Iso8859_2},
      Label{"iso_8859-2:1987", Encoding::Iso8859_2},
      Label{"iso_8859-3", Encoding::Iso8859_3},
      Label{"iso_8859-3:1988", Encoding::Iso8859_3},
      Label{"iso_8859-4", Encoding::Iso8859_4},
      Label{"iso_8859-4:1988", Encoding::Iso8859_4},
      Label{"iso_8859-5", Encoding::Iso8859_5},
      Label{"iso_8859-5:1988", Encoding::Iso8859_5},
      Label{"iso_8859-6", Encoding::Iso8859_6},
      Label{"iso_8859-6:1987", Encoding::Iso8859_6},
      Label{"iso_8859-7", Encoding::Iso8859_7},
      Label{"iso_8859-7:1987", Encoding::Iso8859_7},
      Label{"iso_8859-8", Encoding::Iso8859_8},
      Label{"iso_8859-8:1988", Encoding::Iso8859_8},
      Label{"iso_8859-9", Encoding::Windows1254},
      Label{"iso_8859-9:1989", Encoding::Windows1254},
      Label{"koi", Encoding::Koi8R},
      Label{"koi8", Encoding::Koi8R},
      Label{"koi8-r", Encoding::Koi8R},
      Label{"koi8-ru", Encoding::Koi8U},
      Label{"koi8-u", Encoding::Koi8U},
      Label{"koi8_r", Encoding::Koi8R},
      Label{"korean", Encoding::EucKr},
      Label{"ks_c_5601-1987", Encoding::EucKr},
      Label{"ks_c_5601-1989", Encoding::EucKr},
      Label{"ksc5601", Encoding::EucKr},
      Label{"ksc_5601", Encoding::EucKr},
      Label{"l1", Encoding::Windows1252},
      Label{"l2", Encoding::Iso8859_2},
      Label{"l3", Encoding::Iso8859_3},
      Label{"l4", Encoding::Iso8859_4},
      Label{"l5", Encoding::Windows1254},
      Label{"l6", Encoding::Iso8859_10},
      Label{"l9", Encoding::Iso8859_15},
      Label{"latin1", Encoding::Windows1252},
      Label{"latin2", Encoding::Iso8859_2},
      Label{"latin3", Encoding::Iso8859_3},
      Label{"latin4", Encoding::Iso8859_4},
      Label{"latin5", Encoding::Windows1254},
      Label{"latin6", Encoding::Iso8859_10},
      Label{"logical", Encoding::Iso8859_8I},
      Label{"mac", Encoding::Macintosh},
      Label{"macintosh", Encoding::Macintosh},
      Label{"ms932", Encoding::ShiftJis},
      Label{"ms_kanji", Encoding::ShiftJis},
      Label{"replacement", Encoding::Replacement},
      Label{"shift-jis", Encoding::ShiftJis},
      Label{"shift_jis", Encoding::ShiftJis},
      Label{"sjis", Encoding::ShiftJis},
      Label{"sun_eu_greek", Encoding::Iso8859_7},
      Label{"tis-620", Encoding::Windows874},
      Label{"ucs-2", Encoding::Utf16Le},
      Label{"unicode", Encoding::Utf16Le},
      Label{"unicode-1-1-utf-8", Encoding::Utf8},
      Label{"unicode11utf8", Encoding::Utf8},
      Label{"unicode20utf8", Encoding::Utf8},
      Label{"unicodefeff", Encoding::Utf16Le},
      Label{"unicodefffe", Encoding::Utf16Be},
      Label{"us-ascii", Encoding::Windows1252},
      Label{"utf-16", Encoding::Utf16Le},
      Label{"utf-16be", Encoding::Utf16Be},
      Label{"utf-16le", Encoding::Utf16Le},
      Label{"utf-8", Encoding::Utf8},
      Label{"utf8", Encoding::Utf8},
      Label{"visual", Encoding::Iso8859_8},
      Label{"windows-1250", Encoding::Windows1250},
      Label{"windows-1251", Encoding::Windows1251},
      Label{"windows-1252", Encoding::Windows1252},
      Label{"windows-1253", Encoding::Windows1253},
      Label{"windows-1254", Encoding::Windows1254},
      Label{"windows-1255", Encoding::Windows1255},
      Label{"windows-1256", Encoding::Windows1256},
      Label{"windows-1257", Encoding::Windows1257},
      Label{"windows-1258", Encoding::Windows1258},
      Label{"windows-31j", Encoding::ShiftJis},
      Label{"windows-874", Encoding::Windows874},
      Label{"windows-949", Encoding::EucKr},
      Label{"x-cp1250", Encoding::Windows1250},
      Label{"x-cp1251", Encoding::Windows1251},
      Label{"x-cp1252", Encoding::Windows1252},
      Label{"x-cp1253", Encoding::Windows1253},
      Label{"x-cp1254", Encoding::Windows1254},
      Label{"x-cp1255", Encoding::Windows1255},
      Label{"x-cp1256", Encoding::Windows1256},
      Label{"x-cp1257", Encoding::Windows1257},
      Label{"x-cp1258", Encoding::Windows1258},
      Label{"x-euc-jp", Encoding::EucJp},
      Label{"x-gbk", Encoding::Gbk},
      Label{"x-mac-cyrillic", Encoding::XMacCyrillic},
      Label{"x-mac-roman", Encoding::Macintosh},
      Label{"x-mac-ukrainian", Encoding::XMacCyrillic},
      Label{"x-sjis", Encoding::ShiftJis},
      Label{"x-unicode20utf8", Encoding::Utf8},
      Label{"x-user-defined", Encoding::XUserDefined},
      Label{"x-x-big5", Encoding::Big5},
  };
  std::sort(labels.begin(), labels.end(),
            [](const Label& a, const Label& b) { return a.label < b.label; });
  return labels;
}();

// ISO-8859-16, bytes 0xA0-0xFF (ICU's data as Debian builds it lacks this table); below 0xA0
// every byte is its own code point.
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  // A0
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  // A8
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  // B0
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  // D0
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  // F0
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  // F8
};

// Every byte the converter cannot map, and every malformed sequence, becomes one U+FFFD.
void to_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  const UChar replacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string decode_icu(const char* converter, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter, &status));
  std::unique_ptr<UConverter, ConverterCloser> utf8(ucnv_open("UTF-8", &status));
  // The converters are ICU's built-in data; a missing one leaves each byte as one replacement
  // rather than losing the text's length.
  if (U_FAILURE(status) || !conv || !utf8) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) utf8_append(out, 0xFFFD);
    return out;
  }
  ucnv_setToUCallBack(conv.get(), to_replacement, nullptr, nullptr, nullptr, &status);
  // Straight to UTF-8 through ICU's pivot: an unpaired surrogate (which no legacy table makes)
  // would become the UTF-8 converter's substitute, U+FFFD.
  std::string out;
  out.resize(bytes.size() + bytes.size() / 2 + 16);
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  UChar pivot[8192];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  std::size_t used = 0;
  bool reset = true;
  for (;;) {
    status = U_ZERO_ERROR;
    char* target = out.data() + used;
    ucnv_convertEx(utf8.get(), conv.get(), &target, out.data() + out.size(), &src, end, pivot,
                   &pivot_source, &pivot_target, pivot + std::size(pivot), reset, true, &status);
    reset = false;
    used = static_cast<std::size_t>(target - out.data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// The GB encodings through ICU's gb18030, except the single byte 80: the standard reads it as
// the euro sign (GBK's, as Windows writes it), where ICU's table has no character for it. The
// bytes are walked by the sequence lengths of gb18030 so that an 80 that trails a lead byte is
// left to ICU.
std::string decode_gb(std::string_view bytes) {
  std::string out;
  std::size_t start = 0, i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x80) {
      out += decode_icu("gb18030", bytes.substr(start, i - start));
      utf8_append(out, 0x20AC);
      start = ++i;
    } else if (b > 0x80 && b < 0xFF && i + 1 < n) {
      const auto c = static_cast<unsigned char>(bytes[i + 1]);
      i += (c >= 0x30 && c <= 0x39) ? std::min<std::size_t>(4, n - i) : 2;
    } else {
      ++i;
    }
  }
  out += decode_icu("gb18030", bytes.substr(start));
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      utf8_append(out, 0xF780 + (b - 0x80));
  }
  return out;
}

std::string decode_iso8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes)
    utf8_append(out, b < 0xA0 ? char32_t{b} : kIso8859_16High[b - 0xA0]);
  return out;
}

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Names the detector gives that are no label of the standard, for encodings the standard has.
std::optional<Encoding> detector_name(std::string_view name) {
  if (name == "UHC") return Encoding::EucKr;
  // The two GB encodings decode alike; the detector's GB18030 is named by the commoner GBK.
  if (name == "GB18030") return Encoding::Gbk;
  if (name == "MAC-CYRILLIC") return Encoding::XMacCyrillic;
  return encoding_for_label(name);
}

}  // namespace

std::string_view encoding_name(Encoding encoding) { return info(encoding).name; }

std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto it =
      std::lower_bound(kLabels.begin(), kLabels.end(), lower,
                       [](const Label& l, const std::string& k) { return l.label < k; });
  if (it == kLabels.end() || it->label != lower) return std::nullopt;
  return it->encoding;
}

namespace {

// ICU's own stopping callback lets a default-ignorable character (a zero-width space or joiner,
// a variation selector, a byte-order mark inside the text, a soft hyphen, ...) that the target
// has no byte for pass: the character is left out of the output and the conversion goes on. An
// encoder that must lose nothing stops at every character without a byte form instead, and
// keeps that character in the context when it is given one.
void stop_at_every_unmappable(const void* context, UConverterFromUnicodeArgs*, const UChar*,
                              int32_t, UChar32 code_point, UConverterCallbackReason reason,
                              UErrorCode*) {
  // The error code stays set, which ends the conversion.
  if (reason > UCNV_IRREGULAR || !context) return;
  *static_cast<char32_t*>(const_cast<void*>(context)) = static_cast<char32_t>(code_point);
}

// Encodes through ICU from UTF-8, stopping at the first character the converter has no byte
// form for (ICU's fallback mappings are off by default, so only exact mappings are taken). The
// bytes go to `sink` piece by piece; it answers false to stop early. False when a character
// has no byte form (put in `unmappable` when given), the converter is missing or the sink
// stopped.
bool encode_icu_pieces(const char* converter, std::string_view text,
                       const std::function<bool(std::string_view)>& sink,
                       char32_t* unmappable = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> target(ucnv_open(converter, &status));
  if (U_FAILURE(status) || !target) return false;
  std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status) || !source) return false;
  ucnv_setFromUCallBack(target.get(), stop_at_every_unmappable, unmappable, nullptr, nullptr,
                        &status);
  ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  const char* src = text.data();
  const char* const end = src + text.size();
  char buf[65536];
  UChar pivot[8192];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  bool reset = true;
  do {
    status = U_ZERO_ERROR;
    char* t = buf;
    ucnv_convertEx(target.get(), source.get(), &t, buf + sizeof buf, &src, end, pivot,
                   &pivot_source, &pivot_target, pivot + std::size(pivot), reset, true, &status);
    reset = false;
    if (t > buf && !sink({buf, static_cast<std::size_t>(t - buf)})) return false;
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  return U_SUCCESS(status);
}

std::optional<std::string> encode_icu(const char* converter, std::string_view text,
                                      char32_t* unmappable = nullptr) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  if (!encode_icu_pieces(
          converter, text,
          [&out](std::string_view piece) {
            out.append(piece);
            return true;
          },
          unmappable))
    return std::nullopt;
  return out;
}

// GBK is gb18030 without its four-byte sequences, its euro sign the single byte 80: ICU's
// table of the Windows code page 936.
constexpr const char* kGbkEncoder = "windows-936-2000";

// The double-byte encodings convert through tables taken from their converters, as far as the
// tables reach (code_tables.h); null for the others.
const code_tables::CodeTable* table_of(Encoding e) {
  switch (e) {
    case Encoding::Big5:
    case Encoding::EucJp:
    case Encoding::ShiftJis:
    case Encoding::EucKr:
    case Encoding::Gb18030:
      return code_tables::table_for(e, info(e).converter, info(e).converter);
    case Encoding::Gbk:
      return code_tables::table_for(e, info(e).converter, kGbkEncoder);
    default:
      return nullptr;
  }
}

// `text` through the table as far as it reaches, the rest through ICU.
std::optional<std::string> encode_with_table(const code_tables::CodeTable& table,
                                             const char* converter, std::string_view text,
                                             char32_t* unmappable) {
  std::string out;
  const std::size_t done = code_tables::encode_prefix(table, text, out);
  if (done == text.size()) return out;
  auto rest = encode_icu(converter, text.substr(done), unmappable);
  if (!rest) return std::nullopt;
  out += *rest;
  return out;
}

std::optional<std::string> encode_single_byte(std::string_view text,
                                              const std::function<int(char32_t)>& byte_of,
                                              char32_t* unmappable) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8_next(text, i);
    const int b = byte_of(c);
    if (b < 0) {
      if (unmappable) *unmappable = c;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

Encoding output_encoding(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Be:
    case Encoding::Utf16Le:
    case Encoding::Replacement:
      return Encoding::Utf8;
    default:
      return encoding;
  }
}

std::optional<std::string> encode_strict(Encoding encoding, std::string_view text,
                                         char32_t* unmappable) {
  const Encoding e = output_encoding(encoding);
  switch (e) {
    case Encoding::Utf8:
      return std::string(text);
    case Encoding::Gbk:
      if (const auto* table = table_of(e))
        return encode_with_table(*table, kGbkEncoder, text, unmappable);
      return encode_icu(kGbkEncoder, text, unmappable);
    case Encoding::XUserDefined:
      return encode_single_byte(
          text,
          [](char32_t c) {
            if (c < 0x80) return int(c);
            if (c >= 0xF780 && c <= 0xF7FF) return int(c - 0xF780 + 0x80);
            return -1;
          },
          unmappable);
    case Encoding::Iso8859_16:
      return encode_single_byte(
          text,
          [](char32_t c) {
            if (c < 0xA0) return int(c);
            for (std::size_t k = 0; k < std::size(kIso8859_16High); ++k)
              if (kIso8859_16High[k] == c) return int(0xA0 + k);
            return -1;
          },
          unmappable);
    default:
      if (const auto* table = table_of(e))
        return encode_with_table(*table, info(e).converter, text, unmappable);
      return encode_icu(info(e).converter, text, unmappable);
  }
}

std::optional<std::string> encode_by_converter(Encoding encoding, std::string_view text) {
  const Encoding e = output_encoding(encoding);
  const char* converter = e == Encoding::Gbk ? kGbkEncoder : info(e).converter;
  if (e == Encoding::Utf8 || !converter) return encode_strict(e, text);
  return encode_icu(converter, text);
}

bool encodes_back_to(Encoding encoding, std::string_view text, std::string_view bytes) {
  const Encoding e = output_encoding(encoding);
  const char* converter = e == Encoding::Gbk ? kGbkEncoder : info(e).converter;
  if (e == Encoding::Utf8 || !converter) {
    auto whole = encode_strict(e, text);
    return whole && *whole == bytes;
  }
  // Through the table first, a piece at a time, as far as it reaches.
  if (const auto* table = table_of(e)) {
    constexpr std::size_t kPiece = 65536;
    std::string piece;
    std::size_t pos = 0, at = 0;
    while (pos < text.size()) {
      piece.clear();
      const std::size_t n = code_tables::encode_prefix(*table, text.substr(pos, kPiece), piece);
      if (n == 0) break;
      if (bytes.substr(at, piece.size()) != piece) return false;
      pos += n;
      at += piece.size();
    }
    text.remove_prefix(pos);
    bytes.remove_prefix(at);
  }
  std::size_t at = 0;
  const bool done = encode_icu_pieces(converter, text, [&](std::string_view piece) {
    if (bytes.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  });
  return done && at == bytes.size();
}

std::string decode_without_bom(Encoding encoding, std::string_view bytes, bool* encodes_back) {
  if (encodes_back) *encodes_back = false;
  const auto* table = table_of(encoding);
  if (!table) return decode_by_converter(encoding, bytes);
  std::string out;
  bool exact = false;
  const std::size_t done = code_tables::decode_prefix(*table, bytes, out, exact);
  if (done < bytes.size())
    out += decode_by_converter(encoding, bytes.substr(done));
  else if (encodes_back)
    *encodes_back = exact;
  return out;
}

std::string decode_by_converter(Encoding encoding, std::string_view bytes) {
  switch (encoding) {
    case Encoding::Utf8:
      return utf8_lossy(bytes);
    case Encoding::Utf16Le:
      return decode_utf16(bytes, false);
    case Encoding::Utf16Be:
      return decode_utf16(bytes, true);
    case Encoding::Replacement:
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::XUserDefined:
      return decode_x_user_defined(bytes);
    case Encoding::Iso8859_16:
      return decode_iso8859_16(bytes);
    case Encoding::Gbk:
    case Encoding::Gb18030:
      return decode_gb(bytes);
    default:
      return decode_icu(info(encoding).converter, bytes);
  }
}

std::string decode_with_bom_sniffing(Encoding fallback, std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_without_bom(fallback, bytes);
}

namespace {

// What the detector cannot name, or names as something whose decoding would lose the bytes
// (UTF-16 of text that has no mark, the replacement encoding), reads as the commonest legacy
// encoding, where every byte is one character.
constexpr Encoding kFallback = Encoding::Windows1252;

// The detector's own answer, or nothing when it has none that shows every byte.
std::optional<Encoding> detector_guess(std::string_view sample, bool allow_utf8) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
      uchardet_new(), uchardet_delete);
  if (!detector) return std::nullopt;
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return std::nullopt;
  uchardet_data_end(detector.get());
  const std::string_view name = uchardet_get_charset(detector.get());
  // Pure ASCII: the sample is UTF-8 as much as anything else.
  if (name == "ASCII") return allow_utf8 ? Encoding::Utf8 : kFallback;
  const auto found = detector_name(name);
  if (!found) return std::nullopt;
  switch (*found) {
    case Encoding::Utf8:
      return allow_utf8 ? std::optional(Encoding::Utf8) : std::nullopt;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
    case Encoding::Replacement:
    case Encoding::XUserDefined:
      return std::nullopt;
    default:
      return *found;
  }
}

// Characters of a sample that are not ASCII, and how many of them look like real text.
struct Tally {
  std::size_t chars = 0;
  std::size_t good = 0;
  double share() const { return chars == 0 ? 1.0 : double(good) / double(chars); }
};

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}
bool in(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// The double-byte encodings walked byte by byte. A character counts as good when it lies in the
// block where the encoding keeps its everyday characters (its punctuation, kana or hangul, and
// the first level of its ideographs), so that text of one of these encodings read as another
// lands mostly in rare or unassigned blocks. A lead byte cut off by the sample's end is not
// counted.
Tally tally_double_byte(Encoding e, std::string_view s) {
  Tally t;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = byte_at(s, i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const bool last = i + 1 >= n;
    const unsigned c = last ? 0 : byte_at(s, i + 1);
    std::size_t len = 1;
    bool valid = false;
    bool good = false;
    switch (e) {
      case Encoding::Gbk:
      case Encoding::Gb18030:
        if (in(b, 0x81, 0xFE)) {
          if (last) return t;
          if (in(c, 0x30, 0x39)) {
            valid =
                i + 3 < n && in(byte_at(s, i + 2), 0x81, 0xFE) && in(byte_at(s, i + 3), 0x30, 0x39);
            if (i + 3 >= n) return t;
            len = valid ? 4 : 1;
          } else if (in(c, 0x40, 0x7E) || in(c, 0x80, 0xFE)) {
            valid = true;
            len = 2;
            good = (in(b, 0xA1, 0xA3) || in(b, 0xB0, 0xF7)) && c >= 0xA1;
          }
        }
        break;
      case Encoding::Big5:
        if (in(b, 0x81, 0xFE)) {
          if (last) return t;
          if (in(c, 0x40, 0x7E) || in(c, 0xA1, 0xFE)) {
            valid = true;
            len = 2;
            const unsigned code = b << 8 | c;
            good = in(code, 0xA140, 0xA3BF) || in(code, 0xA440, 0xC67E);
          }
        }
        break;
      case Encoding::ShiftJis:
        if (in(b, 0xA1, 0xDF)) {
          valid = true;  // a half-width katakana: rare in running text
        } else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) {
          if (last) return t;
          if (in(c, 0x40, 0x7E) || in(c, 0x80, 0xFC)) {
            valid = true;
            len = 2;
            good = in(b, 0x81, 0x84) || in(b, 0x88, 0x9F) || in(b, 0xE0, 0xEA);
          }
        }
        break;
      case Encoding::EucKr:
        if (in(b, 0x81, 0xFE)) {
          if (last) return t;
          if (in(c, 0x41, 0x5A) || in(c, 0x61, 0x7A) || in(c, 0x81, 0xFE)) {
            valid = true;
            len = 2;
            good = (in(b, 0xA1, 0xA3) || in(b, 0xB0, 0xC8)) && c >= 0xA1;
          }
        }
        break;
      case Encoding::EucJp:
        if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) {
          const std::size_t need = b == 0x8F ? 3 : 2;
          if (i + need > n) return t;
          valid = in(c, 0xA1, 0xFE) && (b != 0x8F || in(byte_at(s, i + 2), 0xA1, 0xFE));
          if (valid) {
            len = need;
            good = in(b, 0xA1, 0xA5) || in(b, 0xB0, 0xCF);
          }
        }
        break;
      default:
        break;
    }
    ++t.chars;
    if (valid && good) ++t.good;
    i += len;
  }
  return t;
}

// Signs that real text written in a single-byte code page uses beside its letters.
bool common_sign(char32_t c) {
  switch (c) {
    case 0x00A0:
    case 0x00A1:
    case 0x00A3:
    case 0x00A7:
    case 0x00A9:
    case 0x00AB:
    case 0x00AE:
    case 0x00B0:
    case 0x00B1:
    case 0x00B7:
    case 0x00BB:
    case 0x00BF:
    case 0x00D7:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
    case 0x2116:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

UScriptCode script_of(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status);
}

bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool in_word(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) || is_mark(c); }

bool is_cyrillic_vowel(char32_t c) {
  switch (u_tolower(static_cast<UChar32>(c))) {
    case 0x0430:
    case 0x0435:
    case 0x0451:
    case 0x0438:
    case 0x043E:
    case 0x0443:
    case 0x044B:
    case 0x044D:
    case 0x044E:
    case 0x044F:
    case 0x0456:
    case 0x0457:
    case 0x0454:
    case 0x045E:
      return true;
    default:
      return false;
  }
}

// A single-byte reading: its non-ASCII characters should be letters, the marks that follow
// letters, or common signs. What a wrong reading gives counts against a letter as well: an
// upper-case letter straight after a lower-case one; accented Latin letters that make up a word
// of their own without any ASCII letter (double-byte text read as Latin gives such runs; a
// one-letter word such as French "à" is fine); a letter of another script inside a word of
// ASCII letters; a Cyrillic word of three letters or more, not in capitals, without a vowel.
Tally tally_single_byte(Encoding e, std::string_view s) {
  const std::string text = decode_without_bom(e, s);
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) cps.push_back(utf8_next(text, pos));
  Tally t;
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!in_word(cps[i])) {
      if (cps[i] >= 0x80) {
        ++t.chars;
        if (common_sign(cps[i])) ++t.good;
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    std::size_t letters = 0, cyrillic = 0;
    bool ascii = false, lower = false, vowel = false;
    for (; end < cps.size() && in_word(cps[end]); ++end) {
      const char32_t c = cps[end];
      if (is_mark(c)) continue;
      ++letters;
      ascii = ascii || c < 0x80;
      lower = lower || u_islower(static_cast<UChar32>(c));
      if (script_of(c) == USCRIPT_CYRILLIC) {
        ++cyrillic;
        vowel = vowel || is_cyrillic_vowel(c);
      }
    }
    const bool vowelless = cyrillic >= 3 && lower && !vowel;
    for (std::size_t k = i; k < end; ++k) {
      const char32_t c = cps[k];
      if (c < 0x80) continue;
      ++t.chars;
      const auto uc = static_cast<UChar32>(c);
      if (is_mark(c)) {
        if (k > i) ++t.good;
        continue;
      }
      // A letter real text has next to no use for, which the upper half of a code page still
      // holds.
      if (c == 0x0192) continue;
      if (k > i && u_isupper(uc) && u_islower(static_cast<UChar32>(cps[k - 1]))) continue;
      const bool latin = script_of(c) == USCRIPT_LATIN;
      if (latin && !ascii && letters > 1) continue;
      if (!latin && ascii) continue;
      if (vowelless && script_of(c) == USCRIPT_CYRILLIC) continue;
      ++t.good;
    }
    i = end;
  }
  return t;
}

bool double_byte(Encoding e) {
  switch (e) {
    case Encoding::Gbk:
    case Encoding::Gb18030:
    case Encoding::Big5:
    case Encoding::ShiftJis:
    case Encoding::EucKr:
    case Encoding::EucJp:
      return true;
    default:
      return false;
  }
}

// How well the sample reads in `e`, from 0 to 1.
double reading_score(Encoding e, std::string_view sample) {
  if (e == Encoding::Utf8 || e == Encoding::Iso2022Jp) return 1.0;
  return (double_byte(e) ? tally_double_byte(e, sample) : tally_single_byte(e, sample)).share();
}

// How much of the sample the readings are weighed on.
constexpr std::size_t kScoredBytes = 16384;

// Below this the detector's guess is not taken on trust.
constexpr double kConfidenceFloor = 0.9;

// The encodings tried when the detector's guess reads badly, in the order that breaks a tie:
// the interface language's own legacy encodings first, then those of the most-used scripts.
std::vector<Encoding> fallback_order(std::string_view language) {
  std::string lang(language);
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view primary = std::string_view(lang).substr(0, lang.find('-'));
  std::vector<Encoding> order;
  if (primary == "zh") {
    const bool traditional =
        lang == "zh-tw" || lang == "zh-hk" || lang == "zh-mo" || lang.starts_with("zh-hant");
    order = traditional ? std::vector{Encoding::Big5, Encoding::Gbk}
                        : std::vector{Encoding::Gbk, Encoding::Big5};
  } else if (primary == "ja") {
    order = {Encoding::ShiftJis, Encoding::EucJp};
  } else if (primary == "ko") {
    order = {Encoding::EucKr};
  } else if (primary == "ru" || primary == "uk" || primary == "be" || primary == "bg" ||
             primary == "sr" || primary == "mk") {
    order = {Encoding::Windows1251, Encoding::Koi8R};
  }
  for (Encoding e :
       {Encoding::Windows1252, Encoding::Gbk, Encoding::Big5, Encoding::ShiftJis, Encoding::EucKr})
    if (std::find(order.begin(), order.end(), e) == order.end()) order.push_back(e);
  return order;
}

}  // namespace

Encoding detect_encoding(std::string_view sample, bool allow_utf8, std::string_view language) {
  const std::optional<Encoding> guess = detector_guess(sample, allow_utf8);
  // Zero bytes make no text in any of these encodings: there is nothing to weigh.
  if (sample.find('\0') != std::string_view::npos) return guess.value_or(kFallback);
  // The readings are weighed on the sample's head, which tells as much as the whole of it.
  sample = sample.substr(0, kScoredBytes);
  if (guess && reading_score(*guess, sample) >= kConfidenceFloor) return *guess;
  // A short sample gives the detector little to go on: the reading that looks most like text
  // wins, the interface language deciding between equals. When nothing reads well (binary
  // data), the detector's answer stands.
  std::optional<Encoding> best;
  double best_score = kConfidenceFloor;
  for (Encoding e : fallback_order(language)) {
    const double score = reading_score(e, sample);
    if (score > best_score || (!best && score >= best_score)) {
      best = e;
      best_score = score;
    }
  }
  if (best) return *best;
  return guess.value_or(kFallback);
}

}  // namespace tw::textlist
