/*
 * Splits the text of an absolute URL into normalised parts and joins them again. parse cuts the
 * input from left to right into scheme, authority, path, query and fragment. The host goes through
 * parse_host, which answers an IPv6 address in brackets, a dotted IPv4 address or an ASCII domain.
 * User data, path, query and fragment are percent-encoded as they are stored, so Url::href only
 * has to concatenate. The functions share no changing state, and a failure is returned at the
 * first part that does not fit.
 */
#include "core/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace tw::url {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a character that ascii_hex accepts. Setting bit 0x20 folds upper case to lower: 'F'
// becomes 'f', which gives 5 + 10 = 15.
int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Every scheme taken here is special: queries use the special-query set.
enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

// The larger sets build on the smaller ones: Userinfo includes Path, which includes Query. "%" is
// in none of them, so an escape already in the input is kept and not encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set and everything past "~"
  switch (set) {
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
      return in_set(c, Set::Query) || c == '\'';
    case Set::Path:
      return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// Works on bytes, so a character of several UTF-8 bytes becomes several escapes: "é" gives
// "%C3%A9" and a space gives "%20".
void encode_into(std::string& out, std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte above 0x7F in a signed char would give a negative index into
  // kHex.
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
}

// Decodes in one pass and never looks at its own output, so "%2541" becomes "%41" and not "A". A
// "%" without two hex digits after it is copied as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && ascii_hex(text[i + 1]) && ascii_hex(text[i + 2])) {
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Doubles as the list of supported schemes, since parse refuses one that has no default port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Checked on the finished ASCII form, after decoding and mapping, so an escaped delimiter such as
// "%2F" cannot slip into a host. "%" itself is refused, which stops hosts that were escaped twice.
bool forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal; none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, yet "0x" with nothing after it is 0 further down. "0x1F" gives 31,
  // "017" gives 15, and "08" gives none because 8 is not an octal digit.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  // Capped at 2^40 after each digit. That times 16 still fits in 64 bits, and the capped value is
  // above the largest limit of parse_ipv4, 2^32, so a long number is refused and does not wrap.
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && ascii_hex(c))
      d = hex_value(c);
    else if (ascii_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    // Beyond any IPv4 value: keep it large without overflowing.
    value = std::min<std::uint64_t>(value * std::uint64_t(radix) + std::uint64_t(d), 1ull << 40);
  }
  return value;
}

// Decides whether a host must be an IPv4 address, looking at its last label alone. One trailing
// dot is ignored, so "1.2.3.4." counts as well.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    parts.push_back(host.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

// Takes one to four numbers; the last one fills all the bytes the others leave free. "127.1"
// becomes 127 in the top byte plus 1, which is 127.0.0.1.
Result<std::uint32_t> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    parts.push_back(host.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // Room left for the last number: 2^32 when it stands alone, 2^24 after one other, 256 after
  // three. The check for at most four parts above keeps the shift within range.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::uint32_t(address);
}

// Maps a UTF-8 domain to its lower-case ASCII form, with "xn--" labels where needed. Two kinds of
// failure are told apart: `status` for the call itself, `info.errors` for problems in the name.
Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (U_FAILURE(status)) return fail("IDNA is unavailable");
  std::string out(std::max<std::size_t>(domain.size() * 4 + 64, 256), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                     int32_t(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // The first call left the needed length in `n`. The status must be cleared before the retry,
    // because ICU functions do nothing when handed a failed one.
    status = U_ZERO_ERROR;
    out.assign(std::size_t(n) + 1, '\0');
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                               int32_t(out.size()), &info, &status);
  }
  // Closed before the results are judged, so the returns below do not leak the handle.
  uidna_close(idna);
  if (U_FAILURE(status)) return fail("invalid international domain name");
  // The standard asks for neither the hyphen rules nor the DNS lengths.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~ignored) return fail("invalid international domain name");
  out.resize(std::size_t(n));
  // Empty labels are among the ignored errors, so an empty result has to be caught separately.
  if (out.empty()) return fail("empty host");
  return out;
}

Result<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail("invalid IPv6 address");
    const auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail("invalid IPv6 address");
    // Written out anew from the parsed value, so different spellings of one address end up as the
    // same host text.
    return "[" + serialize_ipv6(*v6) + "]";
  }
  const std::string decoded = percent_decode(input);
  const std::string text = utf8_lossy(decoded);
  auto ascii = domain_to_ascii(text);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return fail("forbidden host code point");
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(std::move(v4.error()));
    return serialize_ipv4(*v4);
  }
  return std::move(*ascii);
}

// Path segments are compared before any decoding, so the escaped spellings of a dot have to be
// recognised here and in double_dot.
bool single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") ||
         ascii_iequal(s, "%2e%2e");
}

// Resolves dot segments while splitting, and treats "\" as "/". "/a/b/../c" gives "/a/c", and an
// empty input gives "/".
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  // `input` begins after the authority: at "/" or "\", or empty.
  if (!input.empty()) input.remove_prefix(1);
  for (std::size_t from = 0;;) {
    std::size_t end = from;
    while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
    const std::string_view segment = input.substr(from, end - from);
    const bool last = end >= input.size();
    if (double_dot(segment)) {
      // At the root there is nothing to remove, so "/../a" gives "/a" and the path cannot climb
      // above the root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end leaves an empty segment behind, which keeps the closing
      // slash: "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, segment, Set::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    from = end + 1;
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

// Fills the eight pieces from the left and notes in `compress` where the pieces after "::" begin,
// -1 meaning that none was seen. Those pieces are moved to the right end once the length is known.
// The input comes without its brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Answers a NUL past the end, so the lookahead below needs no length checks of its own.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" uses up one piece at once, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is refused, since the zeros could then be shared out in more than one way.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && ascii_hex(at(p))) {
      value = value * 16 + unsigned(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a decimal number, so the position goes back to read
      // them again.
      p -= std::size_t(length);
      // The dotted form fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!ascii_digit(at(p))) return std::nullopt;
        while (ascii_digit(at(p))) {
          const int n = at(p) - '0';
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. `piece`
        // therefore moves on after the second and the fourth number.
        address[std::size_t(piece)] = std::uint16_t(address[std::size_t(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it, so "1:" is refused.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      // Also reached by a fifth hex digit, since a piece takes four at most.
      return std::nullopt;
    }
    address[std::size_t(piece)] = std::uint16_t(value);
    ++piece;
  }
  if (compress != -1) {
    // Number of pieces after "::", swapped one by one to the right end, the last first. For "::1",
    // `compress` is 1 and `piece` is 2, so one swap moves the 1 from index 1 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[std::size_t(piece)], address[std::size_t(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" the eight pieces must all be written out.
    return std::nullopt;
  }
  return address;
}

// Writes lower-case hex without leading zeros and shortens the longest run of zero pieces to "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Starting at length 1 means a single zero piece is not shortened. The strict comparison below
  // keeps the first of two equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[std::size_t(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[std::size_t(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[std::size_t(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier piece one colon is already written, so a second completes the "::"; at
      // the start both are needed. Pieces 1, six zeros and 2 give "1:", ":" and "2", which is
      // "1::2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = a[std::size_t(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> unsigned(shift)) & 15;
      // Skips leading zeros but always writes the last digit: 0x00A0 gives "a0" and 0 gives "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t p = 0;
  while (parts < 4) {
    if (parts > 0) {
      if (p >= text.size() || text[p] != '.') return std::nullopt;
      ++p;
    }
    const std::size_t start = p;
    unsigned value = 0;
    // Stops after three digits, so `value` cannot pass 999. A fourth digit then stands where a dot
    // or the end is expected and is refused there.
    while (p < text.size() && ascii_digit(text[p]) && p - start < 3)
      value = value * 10 + unsigned(text[p++] - '0');
    const std::size_t length = p - start;
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
    address = address << 8 | value;
    ++parts;
  }
  if (p != text.size()) return std::nullopt;
  return address;
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

Result<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere too.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // An owned copy that the views below point into; what goes into `url` is copied out of it before
  // it is destroyed.
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t p = 0;
  if (input.empty() || !ascii_alpha(input[0])) return fail("missing scheme");
  while (p < input.size() && (ascii_alpha(input[p]) || ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.'))
    ++p;
  if (p >= input.size() || input[p] != ':') return fail("missing scheme");
  url.scheme = ascii_lowered(std::string_view(input).substr(0, p));
  const auto default_of = default_port(url.scheme);
  if (!default_of) return fail("unsupported scheme");
  ++p;
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // The authority runs to the first "/", "\", "?" or "#".
  std::size_t end = p;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?' &&
         input[end] != '#')
    ++end;
  std::string_view authority = std::string_view(input).substr(p, end - p);
  // Splits at the last "@", so earlier ones belong to the user data: "a@b@host" has the user name
  // "a%40b".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // Splits at the first colon, so further colons belong to the password and are stored as "%3A".
    const auto colon = userinfo.find(':');
    encode_into(url.username, userinfo.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos)
      encode_into(url.password, userinfo.substr(colon + 1), Set::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host");
  }
  // The port follows the last ":" outside brackets.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      // The scan ends at the first such colon, so "a:1:2" has the port text "1:2", which is
      // refused below because of its second colon. Colons inside an IPv6 address are passed over.
      break;
    }
  }
  if (host_text.empty()) return fail("missing host");
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(std::move(host.error()));
  url.host = std::move(*host);
  // A colon with nothing after it counts as no port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!ascii_digit(c)) return fail("invalid port");
      port = port * 10 + std::uint32_t(c - '0');
      // Tested after each digit, so a long number is refused before it can overflow.
      if (port > 65535) return fail("port out of range");
    }
    if (port != *default_of) url.port = std::uint16_t(port);
  }

  std::size_t path_end = end;
  while (path_end < input.size() && input[path_end] != '?' && input[path_end] != '#') ++path_end;
  url.path = parse_path(std::string_view(input).substr(end, path_end - end));
  std::size_t q = path_end;
  if (q < input.size() && input[q] == '?') {
    std::size_t query_end = input.find('#', q);
    if (query_end == std::string::npos) query_end = input.size();
    // Set even when nothing follows the "?", so href can tell an empty query from a missing one
    // and write the "?" back.
    url.query.emplace();
    encode_into(*url.query, std::string_view(input).substr(q + 1, query_end - q - 1),
                Set::SpecialQuery);
    q = query_end;
  }
  // Here `q` is at the "#" or at the end of the input. Later "#" characters stay in the fragment
  // unescaped.
  if (q < input.size() && input[q] == '#') {
    url.fragment.emplace();
    encode_into(*url.fragment, std::string_view(input).substr(q + 1), Set::Fragment);
  }
  return url;
}

// Joins the stored parts without encoding them again, so fields filled by hand must already be
// encoded. A password without a user name gives ":password@".
std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace tw::url
