/*
 * Reads a DER certificate element by element and turns it into display text, dates and flags for a
 * CertProbe. Everything rests on der_next, which returns the front element and moves the caller's
 * view past it, so the order of calls is the order of fields in the certificate. Nested elements
 * are read by starting a new view on the contents of the outer one. These views borrow the input
 * buffer, while the text placed in the result is copied. Where the structure cannot be read, the
 * walk stops and keeps what it has found so far.
 */
#include "core/tlspin/describe.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <asio/ip/address_v6.hpp>

#include "base/utf8.h"
#include "core/tlspin/tlspin.h"

namespace tw::tlspin {
namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar. Years are counted from March, which
// puts the leap day at the end, and grouped in eras of 400 years or 146097 days. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down and keep yoe
  // within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before month n counted from March: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, since it indexes the table; asn1_time_to_unix tests the month before it calls
// this.
unsigned month_days(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// A BMPString as UTF-8.
std::string utf16be_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = (char32_t(static_cast<unsigned char>(bytes[i])) << 8) |
                    static_cast<unsigned char>(bytes[i + 1]);
    // Two surrogates form one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    // The second unit is skipped here in addition to the loop's own step.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = (char32_t(static_cast<unsigned char>(bytes[i + 2])) << 8) |
                     static_cast<unsigned char>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    utf8_append(out, unit);  // a lone surrogate becomes U+FFFD
  }
  // The loop takes whole pairs only, so a leftover odd byte is shown as a replacement character.
  if (bytes.size() % 2) utf8_append(out, 0xFFFD);
  return out;
}

// Takes exactly 4 or 16 bytes; the caller checks the size, and any other length would break the
// indexing here.
std::string ip_text(std::string_view bytes) {
  if (bytes.size() == 4)
    return fmt::format("{}.{}.{}.{}", static_cast<unsigned char>(bytes[0]),
                       static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]),
                       static_cast<unsigned char>(bytes[3]));
  asio::ip::address_v6::bytes_type raw{};
  for (std::size_t i = 0; i < 16; ++i) raw[i] = static_cast<unsigned char>(bytes[i]);
  return asio::ip::make_address_v6(raw).to_string();
}

void read_alternative_names(std::string_view extension, std::vector<std::string>& names) {
  auto oid = der_next(extension);
  if (!oid || oid->tag != 0x06 || oid->contents != std::string_view("\x55\x1d\x11", 3)) return;
  auto next = der_next(extension);
  // DER leaves out a flag that has its default value, so the BOOLEAN may or may not stand before
  // the octets.
  if (next && next->tag == 0x01) next = der_next(extension);  // the critical flag
  if (!next || next->tag != 0x04) return;
  std::string_view octets = next->contents;
  auto list = der_next(octets);
  if (!list || list->tag != 0x30) return;
  std::string_view general = list->contents;
  while (!general.empty()) {
    auto name = der_next(general);
    if (!name) return;
    // The tags are context-specific: 0x82 is a DNS name and 0x87 an IP address. Other kinds of
    // name are skipped.
    if (name->tag == 0x82) {
      names.push_back(clean_cert_text(utf8_lossy(name->contents)));
    } else if (name->tag == 0x87 && (name->contents.size() == 4 || name->contents.size() == 16)) {
      names.push_back(ip_text(name->contents));
    }
  }
}

// Compares without regard to ASCII case. A leading "*." stands for exactly one label: "*.b.c"
// covers "a.b.c", but not "b.c" or "x.a.b.c", because only the part after the host's first dot is
// compared.
bool covers(std::string_view host, std::string_view name) {
  std::string h = ascii_lowered(host), n = ascii_lowered(name);
  if (n.starts_with("*.")) {
    std::size_t dot = h.find('.');
    return dot != std::string::npos && dot > 0 && h.substr(dot + 1) == n.substr(2);
  }
  return h == n;
}

}  // namespace

// On failure `in` is left unmoved; on success the contents are a view into the same memory.
std::optional<DerElement> der_next(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  DerElement e;
  e.tag = static_cast<unsigned char>(in[0]);
  unsigned char first = static_cast<unsigned char>(in[1]);
  std::size_t at = 2;
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    // In the long form the low seven bits tell how many length bytes follow: 82 01 0A means two
    // bytes and a length of 266. Zero, the indefinite form, is not allowed in DER, and the limit
    // of four keeps the value within 32 bits.
    std::size_t bytes = first & 0x7F;
    if (bytes < 1 || bytes > 4 || in.size() < at + bytes) return std::nullopt;
    for (std::size_t i = 0; i < bytes; ++i)
      length = (length << 8) | static_cast<unsigned char>(in[at + i]);
    at += bytes;
  }
  // `at` never exceeds the size here, so the subtraction cannot wrap, whereas adding a huge length
  // to `at` might.
  if (length > in.size() - at) return std::nullopt;
  e.contents = in.substr(at, length);
  in.remove_prefix(at + length);
  return e;
}

// Drops control characters, which could disturb the display, and stops after 200 kept code points.
// Dropped ones do not count toward the limit.
std::string clean_cert_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size() && chars < 200;) {
    char32_t cp = utf8_next(text, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    utf8_append(out, cp);
    ++chars;
  }
  return out;
}

// Takes the contents of a Name without its outer SEQUENCE and gives text such as "C=AA, CN=b" in
// encoded order. Each SET may hold several type and value pairs. Damage ends the walk, but the
// parts read before it are still returned.
std::string x509_name_text(std::string_view name) {
  std::vector<std::string> parts;
  while (!name.empty()) {
    auto rdn = der_next(name);
    if (!rdn || rdn->tag != 0x31) break;
    std::string_view set = rdn->contents;
    bool bad = false;
    while (!set.empty()) {
      auto atv = der_next(set);
      if (!atv || atv->tag != 0x30) {
        bad = true;
        break;
      }
      std::string_view inner = atv->contents;
      auto type = der_next(inner);
      auto value = der_next(inner);
      if (!type || !value) {
        bad = true;
        break;
      }
      // The bytes 55 04 are the prefix 2.5.4 of the standard name attributes, and the third byte
      // selects one. Other attributes are left out of the text without ending the walk.
      if (type->tag != 0x06 || type->contents.size() != 3 || type->contents[0] != 0x55 ||
          type->contents[1] != 0x04)
        continue;
      const char* label = nullptr;
      switch (type->contents[2]) {
        case 3:
          label = "CN";
          break;
        case 6:
          label = "C";
          break;
        case 7:
          label = "L";
          break;
        case 8:
          label = "ST";
          break;
        case 10:
          label = "O";
          break;
        case 11:
          label = "OU";
          break;
        default:
          break;
      }
      if (!label) continue;
      // Tag 0x1E is a BMPString with two bytes per unit; other string types are read as UTF-8 with
      // invalid bytes replaced.
      std::string text =
          value->tag == 0x1E ? utf16be_text(value->contents) : utf8_lossy(value->contents);
      parts.push_back(std::string(label) + "=" + clean_cert_text(text));
    }
    if (bad) break;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

std::optional<std::int64_t> asn1_time_to_unix(unsigned char tag, std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::nullopt;
  // Reads exactly `n` ASCII digits at `at`; a short input or another character gives no value.
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > bytes.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
      v = v * 10 + (bytes[i] - '0');
    }
    return v;
  };
  std::optional<int> year;
  std::size_t at = 0;
  if (tag == 23) {
    year = digits(0, 2);
    // The two-digit year of a UTCTime (tag 23) spans 1950 to 2049: 49 becomes 2049 and 50 becomes
    // 1950. Tag 24, GeneralizedTime, carries all four digits.
    if (year) *year += *year < 50 ? 2000 : 1900;
    at = 2;
  } else if (tag == 24) {
    year = digits(0, 4);
    at = 4;
  } else {
    return std::nullopt;
  }
  auto month = digits(at, 2), day = digits(at + 2, 2), hour = digits(at + 4, 2),
       minute = digits(at + 6, 2), second = digits(at + 8, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The order matters: the month is known to be 1..12 by the time month_days uses it.
  if (*month < 1 || *month > 12 || *day < 1 ||
      unsigned(*day) > month_days(*year, unsigned(*month)) || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  // "240101000000Z" gives day 19723, and 19723 * 86400 = 1704067200.
  return days_from_civil(*year, unsigned(*month), unsigned(*day)) * 86400 + *hour * 3600 +
         *minute * 60 + *second;
}

// The reverse of days_from_civil, with the same March-based years. Times before 1970 are rounded
// down to their day: -1 becomes day -1, which is 1969-12-31.
std::string unix_date_text(std::int64_t seconds) {
  std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days from the day count before dividing by 365, so that the last day of a
  // leap year does not spill into the next.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  // `mp` counts from March, so 0..9 are March to December and 10 and 11 are January and February,
  // which belong to the next civil year.
  const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  if (y < 0 || y > 9999) return {};
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

CertProbe describe_certificate(std::string_view der, std::string_view host, std::int64_t now) {
  CertProbe out;
  // The hash comes first and covers the whole input, so even an unreadable certificate has a
  // fingerprint. It is the same SHA-256 that verify_pin compares with the pin.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  out.sha256 = sha256_hex(digest);
  std::string_view rest = der;
  auto cert = der_next(rest);
  if (!cert || cert->tag != 0x30) return out;
  std::string_view body = cert->contents;
  auto tbs = der_next(body);
  if (!tbs || tbs->tag != 0x30) return out;
  std::string_view t = tbs->contents;
  auto first = der_next(t);
  if (!first) return out;
  // Tag 0xA0 is the optional version field. When it is present, the serial number still has to be
  // consumed so that the next read yields the algorithm.
  if (first->tag != 0xA0) {
    // No version: the first element was the serial number.
  } else if (!der_next(t)) {
    return out;  // serial
  }
  // These fields have a fixed order. Each is read only if the one before it succeeded, so testing
  // the last is enough. The key's contents are not used, but reading it moves `t` to the optional
  // fields.
  auto algorithm = der_next(t);
  auto issuer = algorithm ? der_next(t) : std::nullopt;
  auto validity = issuer ? der_next(t) : std::nullopt;
  auto subject = validity ? der_next(t) : std::nullopt;
  auto key = subject ? der_next(t) : std::nullopt;
  if (!key) return out;
  std::string_view times = validity->contents;
  auto before = der_next(times);
  auto after = before ? der_next(times) : std::nullopt;
  if (!after) return out;
  out.subject = x509_name_text(subject->contents);
  out.issuer = x509_name_text(issuer->contents);
  // A byte comparison of the two names; no signature is checked, so this says only that the
  // certificate names itself as issuer.
  out.self_issued = issuer->contents == subject->contents;
  if (auto s = asn1_time_to_unix(before->tag, before->contents)) {
    out.not_before = unix_date_text(*s);
    // Both date tests are strict, so a certificate counts as valid in the very seconds of its
    // start and end.
    out.not_yet_valid = now < *s;
  }
  if (auto s = asn1_time_to_unix(after->tag, after->contents)) {
    out.not_after = unix_date_text(*s);
    out.expired = *s < now;
  }
  while (!t.empty()) {
    auto element = der_next(t);
    if (!element) break;
    // Tag 0xA3 wraps the extensions; other optional fields before it are passed over.
    if (element->tag != 0xA3) continue;
    std::string_view wrapped = element->contents;
    auto list = der_next(wrapped);
    if (!list || list->tag != 0x30) break;
    std::string_view extensions = list->contents;
    while (!extensions.empty()) {
      auto extension = der_next(extensions);
      if (!extension) break;
      if (extension->tag == 0x30) read_alternative_names(extension->contents, out.names);
    }
  }
  // An IPv6 host may come as "[::1]", while ip_text writes addresses without brackets.
  std::string bare(host);
  while (!bare.empty() && bare.front() == '[') bare.erase(0, 1);
  while (!bare.empty() && bare.back() == ']') bare.pop_back();
  // Only the alternative names count; the CN of the subject is not consulted.
  for (const std::string& name : out.names)
    if (covers(bare, name)) out.covers_host = true;
  return out;
}

}  // namespace tw::tlspin
