/*
 * Turns the text fields of an entry into TOTP settings and computes the code for a given second.
 * kdbx_totp_settings tries the otpauth URI first and the TimeOtp- fields after it; both routes end
 * in usable, which bounds digits and period. totp_code checks nothing itself and relies on those
 * bounds for its division and its power of ten. The parsers answer unreadable text with nullopt
 * instead of a default.
 */
#include "core/kdbx/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"

namespace tw::kdbx {

namespace {

// The length of the white-space character that starts `text` at `at` (0 for none): the ASCII
// ones and the Unicode space separators, line and paragraph separators and NEL.
std::size_t space_at(std::string_view t, std::size_t at) {
  const auto c = static_cast<unsigned char>(t[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Reads past the end give 0, which matches none of the bytes below, so a sequence cut off at the
  // end of the text is not white space.
  const auto b = [&](std::size_t i) {
    return at + i < t.size() ? static_cast<unsigned char>(t[at + i]) : 0;
  };
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  // With E2 80 in front, 80 to 8A are U+2000 to U+200A, A8 and A9 are U+2028 and U+2029, and AF is
  // U+202F.
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim(std::string_view t) {
  std::size_t first = 0;
  while (first < t.size()) {
    const std::size_t n = space_at(t, first);
    if (n == 0) break;
    first += n;
  }
  t.remove_prefix(first);
  // From the end: a white-space character is at most three bytes long.
  for (bool again = true; again && !t.empty();) {
    again = false;
    // A length counts only when the character starting there reaches exactly to the end. For a
    // trailing C2 A0, n = 1 sees A0 alone and fails, then n = 2 matches and both bytes go.
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
      if (space_at(t, t.size() - n) == n) {
        t.remove_suffix(n);
        again = true;
        break;
      }
  }
  return t;
}

template <class T>
std::optional<T> decimal(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  T v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = static_cast<T>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot wrap. For 32 bits, 429496729 followed by 5
    // passes and gives 4294967295, while a 6 lowers the limit to 429496728 and the number is
    // refused.
    if (v > (static_cast<T>(~T(0)) - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

// The last gate before settings leave this code. A period of 0 would divide by zero in totp_code,
// and ten digits keep the power of ten well inside 64 bits.
bool usable(const TotpSettings& s) {
  return !s.secret.empty() && s.digits >= 1 && s.digits <= 10 && s.period >= 1 &&
         s.period <= 3600;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space, "%XX" as its byte, any other "%" kept; the bytes then read as UTF-8.
std::string percent_decoded(std::string_view v) {
  std::string bytes;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      bytes += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() &&
               hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. The result is not scanned again, so a decoded
      // "%" or "+" stays as it is.
      bytes += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      bytes += v[i];
    }
  }
  // Invalid sequences become U+FFFD.
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A continuation byte in first place gives 0 and is replaced.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= bytes.size();
    for (std::size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      // The second byte decides the remaining cases: overlong forms (C0, C1, E0 below A0, F0 below
      // 90), surrogates (ED from A0 on) and values above U+10FFFF (F4 from 90 on).
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = !(n == 2 && c < 0xC2) && !(n == 3 && c == 0xE0 && c1 < 0xA0) &&
           !(n == 3 && c == 0xED && c1 >= 0xA0) && !(n == 4 && c == 0xF0 && c1 < 0x90) &&
           !(n == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)));
    }
    if (ok) {
      out.append(bytes, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so the bytes after a bad start get their own chance: E2 28
      // becomes U+FFFD followed by "(".
      ++i;
    }
  }
  return out;
}

// White space is removed before the digits are paired, so the grouping does not matter: "4 142"
// reads as 41 42. An odd number of digits or a character that is no hex digit refuses the whole
// text.
std::optional<SecretString> hex_secret(std::string_view t) {
  std::string digits;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t n = space_at(t, i)) {
      i += n;
      continue;
    }
    digits += t[i++];
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  SecretString out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// The result is a view into the field's own text, not a copy, so it must not outlive the entry or
// a change to that field.
std::optional<std::string_view> kdbx_field_trimmed(const Entry& entry, std::string_view name) {
  const Field* f = entry.field(name);
  if (!f) return std::nullopt;
  const std::string_view t = trim(f->value);
  if (t.empty()) return std::nullopt;
  return t;
}

// Each character adds five bits to acc, and a byte leaves as soon as eight are waiting. "JB" is 9
// and 1, or 01001 00001: the first eight bits give 0x48 and two remain. "=" is skipped wherever it
// stands, and bits left over at the end are dropped.
std::optional<SecretString> base32_decode(std::string_view t) {
  if (t.empty()) return std::nullopt;
  SecretString out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t n = space_at(t, i)) {
      i += n;
      continue;
    }
    const char c = t[i++];
    if (c == '=') continue;
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a';
    if (c >= '2' && c <= '7') v = c - '2' + 26;
    if (v < 0) return std::nullopt;
    // At most 12 bits are waiting here; older ones may shift out at the top of acc, because they
    // were already written.
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Text of only padding and white space, or a single letter with its five bits, yields no byte
  // and counts as unreadable.
  if (out.empty()) return std::nullopt;
  return out;
}

// Dashes and underscores go wherever they stand, letters become upper case, and each leading HMAC
// is removed: "hmac-sha-512" becomes HMACSHA512 and then SHA512.
std::optional<TotpAlgorithm> totp_algorithm_parse(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '-' || c == '_') continue;
    s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string_view v = s;
  while (v.starts_with("HMAC")) v.remove_prefix(4);
  if (v == "SHA1") return TotpAlgorithm::Sha1;
  if (v == "SHA256") return TotpAlgorithm::Sha256;
  if (v == "SHA512") return TotpAlgorithm::Sha512;
  return std::nullopt;
}

// The scheme must be in lower case, while the type and the parameter names match in either case.
// The label between the slash and the question mark is skipped, and unknown parameters such as
// issuer are ignored. When a parameter is repeated the last one counts, but an unreadable earlier
// one still refuses the whole URI.
std::optional<TotpSettings> otpauth_parse(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.starts_with("otpauth://")) return std::nullopt;
  t.remove_prefix(10);
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string kind(t.substr(0, slash));
  for (char& c : kind)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (kind != "totp") return std::nullopt;
  const std::size_t q = t.find('?', slash + 1);
  if (q == std::string_view::npos) return std::nullopt;
  TotpSettings s;
  std::string_view query = t.substr(q + 1);
  // After the last part, at is one past the size and the loop ends. A trailing "&" leaves at equal
  // to the size, which gives one empty part that is skipped.
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, amp - at);
    at = amp + 1;
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    std::string key(part.substr(0, eq));
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string value =
        eq == std::string_view::npos ? std::string() : percent_decoded(part.substr(eq + 1));
    if (key == "secret") {
      auto secret = base32_decode(value);
      if (!secret) return std::nullopt;
      s.secret = std::move(*secret);
    } else if (key == "algorithm") {
      auto a = totp_algorithm_parse(value);
      if (!a) return std::nullopt;
      s.algorithm = *a;
    } else if (key == "digits") {
      auto d = decimal<std::uint32_t>(value);
      if (!d) return std::nullopt;
      s.digits = *d;
    } else if (key == "period") {
      auto p = decimal<std::uint64_t>(value);
      if (!p) return std::nullopt;
      s.period = *p;
    }
  }
  if (!usable(s)) return std::nullopt;
  return s;
}

// An otp field that does not parse is passed over in favour of the TimeOtp- fields. Among those,
// the first secret field with text decides, in the order Base32, Hex, Base64, plain: if it cannot
// be decoded there is no setting, even when a later one could be.
std::optional<TotpSettings> kdbx_totp_settings(const Entry& entry) {
  if (const Field* otp = entry.field("otp"))
    if (auto s = otpauth_parse(otp->value)) return s;
  TotpSettings s;
  std::optional<SecretString> secret;
  if (auto t = kdbx_field_trimmed(entry, "TimeOtp-Secret-Base32")) {
    secret = base32_decode(*t);
  } else if (auto h = kdbx_field_trimmed(entry, "TimeOtp-Secret-Hex")) {
    secret = hex_secret(*h);
  } else if (auto b = kdbx_field_trimmed(entry, "TimeOtp-Secret-Base64")) {
    if (auto bytes = base64_decode(*b)) {
      secret = SecretString(*bytes);
      std::fill(bytes->begin(), bytes->end(), '\0');
    }
  } else if (auto p = kdbx_field_trimmed(entry, "TimeOtp-Secret")) {
    // The plain field is not decoded; its trimmed text is the key, byte for byte.
    secret = SecretString(*p);
  } else {
    return std::nullopt;
  }
  if (!secret) return std::nullopt;
  s.secret = std::move(*secret);
  // A missing or blank field keeps the default of TotpSettings, but one with unreadable text
  // refuses the whole setting, as a code made with a guessed value would be wrong.
  if (auto a = kdbx_field_trimmed(entry, "TimeOtp-Algorithm")) {
    auto parsed = totp_algorithm_parse(*a);
    if (!parsed) return std::nullopt;
    s.algorithm = *parsed;
  }
  if (auto l = kdbx_field_trimmed(entry, "TimeOtp-Length")) {
    auto d = decimal<std::uint32_t>(*l);
    if (!d) return std::nullopt;
    s.digits = *d;
  }
  if (auto p = kdbx_field_trimmed(entry, "TimeOtp-Period")) {
    auto v = decimal<std::uint64_t>(*p);
    if (!v) return std::nullopt;
    s.period = *v;
  }
  if (!usable(s)) return std::nullopt;
  return s;
}

TotpCode totp_code(const TotpSettings& s, std::uint64_t time) {
  const std::uint64_t counter = time / s.period;
  unsigned char message[8];
  // The counter goes in with its highest byte first. Time 59 with period 30 gives counter 1, so
  // seven zero bytes and then a 1.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<unsigned char>(counter >> (8 * (7 - i)));
  const EVP_MD* md = s.algorithm == TotpAlgorithm::Sha256   ? EVP_sha256()
                     : s.algorithm == TotpAlgorithm::Sha512 ? EVP_sha512()
                                                            : EVP_sha1();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(md, s.secret.data(), static_cast<int>(s.secret.size()), message, sizeof message, mac,
       &size);
  // The low four bits of the last byte pick where to read, 0 to 15. Four bytes from there end at
  // index 18 at most, inside even the 20 bytes of SHA-1. Masking with 0x7F keeps the number below
  // 2^31.
  const unsigned offset = mac[size - 1] & 0x0F;
  const std::uint32_t number = ((static_cast<std::uint32_t>(mac[offset]) & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  // Needs 64 bits, since ten digits make 10000000000. The number is smaller than that, so a
  // ten-digit code is the whole number with zeros in front.
  std::uint64_t modulus = 1;
  for (std::uint32_t i = 0; i < s.digits; ++i) modulus *= 10;
  std::string code = std::to_string(number % modulus);
  if (code.size() < s.digits) code.insert(0, s.digits - code.size(), '0');
  // Runs from the full period down to 1 and does not reach 0: with period 30, time 60 leaves 30
  // and time 89 leaves 1.
  return {std::move(code), s.period, s.period - time % s.period};
}

}  // namespace tw::kdbx
