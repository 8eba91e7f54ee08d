#pragma once
// Archive member names and times: raw name bytes turned into text by the encoding the user chose
// for the archive or by one guessed from the names that are not UTF-8, and the DOS date and time
// words of zip and RAR members turned into milliseconds since 1970.
//
// Names are decoded when they are used, not when the archive is read, so a change of the chosen
// encoding shows at the next listing without reading the archive again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/textlist/encoding.h"

namespace tw::textlist {

// How the names of one archive are decoded.
struct NameEncoding {
  enum class Kind : std::uint8_t {
    Auto,   // valid UTF-8 names are UTF-8; the others use a guessed legacy encoding
    Utf8,   // every name is UTF-8; invalid sequences become U+FFFD
    Named,  // one legacy encoding: GBK, Big5, Shift_JIS or EUC-KR
    Cp437,  // the DOS code page 437
  };
  Kind kind = Kind::Auto;
  Encoding named = Encoding::Gbk;  // for Named only

  bool operator==(const NameEncoding&) const = default;
};

// The text of a refused label: the label, trimmed and lower-cased, follows the colon.
inline constexpr std::string_view kUnsupportedNameEncodingText = "不支援的檔名編碼:";

// The encoding a label names, matched after trimming white space and lower-casing: absent, "" and
// "auto" are automatic; "utf8"/"utf-8"; "gbk"/"gb2312"/"gb18030"; "big5"; "sjis"/"shift_jis"/
// "shift-jis"; "euckr"/"euc-kr"; "cp437"/"ibm437". Any other label fails with
// "不支援的檔名編碼:<label>".
Result<NameEncoding> parse_name_encoding(std::optional<std::string_view> label);

// The sample of names the detector guesses from: the names that are not valid UTF-8, in member
// order, each followed by '/', until about 64 KiB are gathered.
class NameSample {
 public:
  static constexpr std::size_t kLimit = 65535;
  // Takes one raw name; false once the sample is full and further names are not needed.
  bool add(std::string_view raw_name);
  bool empty() const { return buffer_.empty(); }
  // The detector's legacy encoding for the names gathered (any encoding when there are none,
  // since it will not be used).
  Encoding guess() const;

 private:
  std::string buffer_;
};

// For automatic names, the legacy encoding for the names that are not UTF-8; for the other kinds
// it is not consulted (and the names are not looked at).
Encoding guess_name_encoding(std::span<const std::string> raw_names, const NameEncoding& encoding);
Encoding guess_name_encoding(std::span<const std::string_view> raw_names,
                             const NameEncoding& encoding);

// One name as text, every '\' turned into '/'. Never fails.
std::string decode_member_name(std::string_view raw_name, const NameEncoding& encoding,
                               Encoding guessed);

// The decoded names of every member of a zip, in member order, under the archive's remembered
// label; a label that parse_name_encoding refuses counts as automatic here.
std::vector<std::string> decode_zip_names(std::span<const std::string> raw_names,
                                          std::optional<std::string_view> label);

// A stored DOS date and time, read as the computer's local time, as milliseconds since
// 1970-01-01 UTC. Nothing for a date or time that does not exist (month 0, hour 24, ...) and for
// a local time that the time zone maps to no instant or to two (a daylight-saving gap or
// overlap). For RAR's 32-bit form the date is the high 16 bits; its value 0 has month 0.
std::optional<std::int64_t> dos_time_to_unix_ms(std::uint16_t dos_date, std::uint16_t dos_time);

}  // namespace tw::textlist
