/*
 * Decides whether an AI endpoint may be used, first from its URL text and later from the addresses
 * its host resolves to. check_endpoint_url screens the raw text, parses it and hands the host to
 * check_endpoint_host; CheckingResolver repeats the address rules on each resolution and
 * connection. All address decisions meet in classify and refusal_of, so one table change affects
 * every stage. Refused addresses stay refused whatever allow_private says; only Private ones
 * depend on it.
 */
#include "core/ai/endpoint/address_policy.h"

#include <fmt/format.h>

#include <cstring>

#include "base/utf8.h"
#include "core/ai/client/deployment.h"
#include "core/url/url.h"

namespace tw::ai {

namespace {

// The cloud services' instance-metadata names (Google Cloud and AWS, short and full, Tencent
// Cloud, Equinix Metal), the two single service addresses outside the reserved ranges (Alibaba
// Cloud's metadata address, Azure's platform address) and the IPv6 metadata prefixes (/64) of
// AWS and Google Cloud.
constexpr std::string_view kMetadataNames[] = {"metadata",
                                               "instance-data",
                                               "metadata.google.internal",
                                               "metadata.goog",
                                               "instance-data.ec2.internal",
                                               "metadata.tencentyun.com",
                                               "metadata.platformequinix.com"};
constexpr std::uint32_t kAlibabaMetadata = 0x6464'64C8;  // 100.100.100.200
constexpr std::uint32_t kAzurePlatform = 0xA83F'8110;    // 168.63.129.16
constexpr std::array<std::uint8_t, 8> kAwsMetadata64 = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kGoogleMetadata64 = {0xfd, 0x20, 0x00, 0xce, 0, 0, 0, 0};

constexpr std::string_view kLocalSuffixes[] = {".local", ".internal", ".home.arpa", ".lan",
                                               ".localdomain"};

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
  return (a & mask) == net;
}

// The first `bits` bits of `a` equal those of `prefix` (given as bytes).
bool in_v6(const std::array<std::uint8_t, 16>& a, std::initializer_list<std::uint8_t> prefix,
           int bits) {
  // Whole bytes are compared first, then the rest of the last one: for 23 bits the third byte is
  // masked with 0xFE, so 2001:1ff:: matches 2001::/23 and 2001:200:: does not. The prefix must
  // list enough bytes for `bits`, since a shorter list ends the loop and counts as a match.
  std::size_t i = 0;
  for (std::uint8_t byte : prefix) {
    if (bits <= 0) break;
    const int take = std::min(bits, 8);
    const std::uint8_t mask = std::uint8_t(0xFF << (8 - take));
    if ((a[i] & mask) != (byte & mask)) return false;
    bits -= take;
    ++i;
  }
  return true;
}

// Reads four bytes in network order: 0a 00 00 01 gives 0x0A000001. `at` may be at most 12.
std::uint32_t v4_at(const std::array<std::uint8_t, 16>& a, std::size_t at) {
  return std::uint32_t(a[at]) << 24 | std::uint32_t(a[at + 1]) << 16 |
         std::uint32_t(a[at + 2]) << 8 | a[at + 3];
}

std::string reserved_text(std::string_view address) {
  return fmt::format("{} 是本機、鏈路本地(含雲端中繼資料服務)或其他保留位址,不能當 AI 端點",
                     address);
}
std::string private_text(std::string_view address) {
  return fmt::format("{} 是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址",
                     address);
}

// The refusal of an address of `cls`, or none.
std::optional<std::string> refusal_of(AddressClass cls, std::string_view text, bool allow_private) {
  // Tested without regard to allow_private: an administrator's permission opens private networks,
  // not loopback or metadata addresses.
  if (cls == AddressClass::Refused) return reserved_text(text);
  if (cls == AddressClass::Private && !allow_private) return private_text(text);
  return std::nullopt;
}

// An IPv4 address occupies the first four of the 16 bytes.
AddressClass classify(const IpAddress& a) {
  return a.v6 ? classify_ipv6(a.bytes) : classify_ipv4(v4_at(a.bytes, 0));
}

// Upper case is not accepted, because hosts arrive lower-cased from the URL parser.
bool lower_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

AddressClass classify_ipv4(std::uint32_t a) {
  if (a == kAlibabaMetadata || a == kAzurePlatform) return AddressClass::Refused;
  struct Net {
    std::uint32_t net;
    int bits;
  };
  static constexpr Net kRefused[] = {
      {0x00000000, 8},  {0x7F000000, 8},  {0xA9FE0000, 16}, {0xE0000000, 3},  {0xC0000000, 24},
      {0xC0000200, 24}, {0xC01FC400, 24}, {0xC034C100, 24}, {0xC0586300, 24}, {0xC0AF3000, 24},
      {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}};
  static constexpr Net kPrivate[] = {
      {0x0A000000, 8}, {0x64400000, 10}, {0xAC100000, 12}, {0xC0A80000, 16}};
  for (const auto& n : kRefused)
    if (in_v4(a, n.net, n.bits)) return AddressClass::Refused;
  for (const auto& n : kPrivate)
    if (in_v4(a, n.net, n.bits)) return AddressClass::Private;
  return AddressClass::Public;
}

AddressClass classify_ipv6(const std::array<std::uint8_t, 16>& a) {
  const auto zeros = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (a[i] != 0) return false;
    return true;
  };
  if (zeros(0, 15) && (a[15] == 0 || a[15] == 1)) return AddressClass::Refused;
  // A 6to4 address carries its IPv4 address in bytes 2 to 5, so 2002:a00:1:: is judged as
  // 10.0.0.1. This and the following embedded forms take the class of the IPv4 address inside;
  // without them an internal address could pass as a public IPv6 one.
  if (in_v6(a, {0x20, 0x02}, 16)) return classify_ipv4(v4_at(a, 2));
  if (in_v6(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96))
    return classify_ipv4(v4_at(a, 12));
  // ::ffff:0:a.b.c.d (groups 1 to 4 zero, the fifth ffff, the sixth zero)
  if (zeros(0, 8) && a[8] == 0xff && a[9] == 0xff && a[10] == 0 && a[11] == 0)
    return classify_ipv4(v4_at(a, 12));
  // ::ffff:a.b.c.d
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return classify_ipv4(v4_at(a, 12));
  // ::a.b.c.d
  if (zeros(0, 12)) return classify_ipv4(v4_at(a, 12));
  if (in_v6(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) return AddressClass::Refused;
  // Has to precede the fc00::/7 test below, which also matches both prefixes and would make them
  // merely Private.
  if (std::equal(kAwsMetadata64.begin(), kAwsMetadata64.end(), a.begin()) ||
      std::equal(kGoogleMetadata64.begin(), kGoogleMetadata64.end(), a.begin()))
    return AddressClass::Refused;
  if (in_v6(a, {0xfe, 0x80}, 10) || in_v6(a, {0xff}, 8)) return AddressClass::Refused;
  if (in_v6(a, {0xfe, 0xc0}, 10) || in_v6(a, {0xfc}, 7)) return AddressClass::Private;
  if (in_v6(a, {0x20, 0x01, 0x00}, 23) || in_v6(a, {0x20, 0x01, 0x0d, 0xb8}, 32) ||
      in_v6(a, {0x3f, 0xf0}, 12) || in_v6(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64) ||
      in_v6(a, {0x5f, 0x00}, 16))
    return AddressClass::Refused;
  return AddressClass::Public;
}

std::string address_text(const IpAddress& a) {
  if (!a.v6) return url::serialize_ipv4(v4_at(a.bytes, 0));
  std::array<std::uint16_t, 8> pieces{};
  // Joins byte pairs into the eight 16-bit groups, high byte first: fd 12 becomes 0xfd12.
  for (std::size_t i = 0; i < 8; ++i)
    pieces[i] = std::uint16_t(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  return url::serialize_ipv6(pieces);
}

Result<void> check_endpoint_host(std::string_view host, bool allow_private) {
  // The brackets mark an IPv6 literal; it is settled here by its address class, and the name rules
  // below do not apply to it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = url::parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) return fail("IPv6 位址格式不對");
    IpAddress a{true, {}};
    for (std::size_t i = 0; i < 8; ++i) {
      a.bytes[2 * i] = std::uint8_t((*v6)[i] >> 8);
      a.bytes[2 * i + 1] = std::uint8_t((*v6)[i] & 0xFF);
    }
    if (auto r = refusal_of(classify(a), address_text(a), allow_private)) return fail(*r);
    return {};
  }
  if (host.size() <= 15) {
    if (const auto v4 = url::parse_dotted_quad(host)) {
      if (auto r = refusal_of(classify_ipv4(*v4), url::serialize_ipv4(*v4), allow_private))
        return fail(*r);
      return {};
    }
  }
  // Trailing dots are ignored for this comparison only, so "metadata.google.internal." is refused
  // as a metadata name and not just for its dot. The names are refused even with allow_private.
  std::string_view bare = host;
  while (bare.ends_with('.')) bare.remove_suffix(1);
  for (std::string_view name : kMetadataNames)
    if (bare == name) return fail(fmt::format("{} 是雲端中繼資料服務的名稱,不能當 AI 端點", host));
  if (host.empty()) return fail("主機名稱長度不對");
  if (host.ends_with('.')) return fail("主機名稱不能以「.」結尾");
  if (host.size() >= 254) return fail("主機名稱長度不對");
  std::string_view last;
  // Walks the labels between dots and keeps the final one for the number check below. An empty
  // label, as in "a..b", is refused, so `last` is never empty after the loop.
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    const std::string_view label =
        host.substr(from, dot == std::string_view::npos ? dot : dot - from);
    const bool chars_ok = std::all_of(label.begin(), label.end(), lower_label_char);
    if (label.empty() || label.size() > 63 || !chars_ok || label.front() == '-' ||
        label.back() == '-')
      return fail(fmt::format("主機名稱「{}」含不合法的字元", host));
    last = label;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const bool all_digits =
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
  // all_of over nothing is true, so a bare "0x" counts as hexadecimal too; address parsers may
  // read such endings as numbers.
  const bool hex = last.starts_with("0x") && std::all_of(last.begin() + 2, last.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (all_digits || hex)
    return fail(
        fmt::format("「{}」看起來是改寫過的 IP 位址;請填主機名稱或標準寫法的公網 IP", host));
  if (host == "localhost" || host.ends_with(".localhost")) return fail("localhost 不能當 AI 端點");
  // From here on only names that need the administrator's permission are refused. With it, short
  // names and local suffixes pass, and their addresses are still judged once resolved.
  if (allow_private) return {};
  if (host.find('.') == std::string_view::npos)
    return fail(
        fmt::format("「{}」不是完整的網域名稱(公司內網的短名稱只能由管理員設定檔指定)", host));
  // ".localhost" is refused above whatever the administrator allows.
  for (std::string_view suffix : kLocalSuffixes)
    if (host.ends_with(suffix))
      return fail(fmt::format("{} 是區域網路名稱;公司內網的端點只能由管理員設定檔指定", suffix));
  return {};
}

Result<CheckedEndpointUrl> check_endpoint_url(std::string_view raw, bool allow_private) {
  const std::string_view text = trim_white_space(raw);
  if (text.empty()) return fail("請填端點網址");
  if (text.size() > 2048) return fail("端點網址太長");
  // utf8_next advances `pos`, so the loop steps by code point and also catches wide spaces such as
  // U+3000.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8_next(text, pos);
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_white_space(cp))
      return fail("端點網址不能含空白或控制字元");
  }
  // This and the backslash test look at the typed text before parsing, because a URL parser splits
  // off credentials and reads "\" as "/" in https URLs, which would hide them.
  if (text.find('@') != std::string_view::npos)
    return fail("端點網址不能含「@」(帳號密碼或偽裝的主機名稱)");
  if (text.find('\\') != std::string_view::npos) return fail("端點網址不能含「\\」");
  if (text.size() < 8 || !ascii_iequal(text.substr(0, 8), "https://"))
    return fail("端點網址必須以 https:// 開頭(不接受 http)");
  auto parsed = url::parse(text);
  if (!parsed) return fail(fmt::format("端點網址格式不對:{}", parsed.error().message));
  // The raw search also covers a lone "?" with nothing after it, however the parser reports an
  // empty query. The "#" test works the same way.
  if (parsed->query || text.find('?') != std::string_view::npos)
    return fail("端點網址不能含查詢字串(?…)");
  if (parsed->fragment || text.find('#') != std::string_view::npos)
    return fail("端點網址不能含「#」");
  if (parsed->host.empty()) return fail("端點網址沒有主機名稱");
  TW_TRY(check_endpoint_host(parsed->host, allow_private));
  CheckedEndpointUrl out;
  out.url = parsed->href();
  while (out.url.ends_with('/')) out.url.pop_back();
  out.host_port = parsed->host;
  if (parsed->port) out.host_port += ":" + std::to_string(*parsed->port);
  const std::string_view typed = text.substr(8, text.find_first_of("/?#", 8) - 8);
  out.idn = std::any_of(typed.begin(), typed.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // The parser has already turned international names into ASCII, so a name typed as "xn--" is
  // found here, in whichever label it stands.
  for (std::size_t from = 0; !out.idn;) {
    if (std::string_view(parsed->host).substr(from).starts_with("xn--")) out.idn = true;
    const std::size_t dot = parsed->host.find('.', from);
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return out;
}

// One bad address refuses the whole answer, even beside public ones, since the connection could go
// to any of them.
Result<void> check_resolved_addresses(std::string_view host, const std::vector<IpAddress>& found,
                                      bool allow_private) {
  if (found.empty()) return fail(fmt::format("找不到 {} 的位址", host));
  for (const auto& a : found)
    if (auto r = refusal_of(classify(a), address_text(a), allow_private))
      return fail(fmt::format("{} 解析到 {}(連線前檢查)", host, *r));
  return {};
}

Result<std::vector<IpAddress>> SystemResolver::resolve(const std::string& host,
                                                       const CancelToken& cancel) const {
  // The deadline is computed afresh for each call, so earlier lookups do not use up its time.
  return platform::resolve_host(
      host, platform::StreamClock::now() + ai_deployment().connect_timeout, cancel);
}

Result<std::vector<std::string>> CheckingResolver::pin(std::string_view text,
                                                       const CancelToken& cancel) const {
  auto parsed = url::parse(text);
  if (!parsed) return fail(parsed.error().message);
  const std::string& host = parsed->host;
  // An address literal is checked as such and needs no lookup.
  if (host.starts_with('[') || url::parse_dotted_quad(host)) {
    TW_TRY(check_endpoint_host(host, allow_private_));
    return std::vector<std::string>{};
  }
  auto found = inner_->resolve(host, cancel);
  if (!found) return std::unexpected(std::move(found.error()));
  TW_TRY(check_resolved_addresses(host, *found, allow_private_));
  std::string entry = host + ":" + std::to_string(parsed->port.value_or(443)) + ":";
  for (std::size_t i = 0; i < found->size(); ++i) {
    if (i > 0) entry += ',';
    const auto& a = (*found)[i];
    entry += a.v6 ? "[" + address_text(a) + "]" : address_text(a);
  }
  return std::vector<std::string>{entry};
}

// None means the connection may go ahead; a text is the reason to refuse it.
std::optional<std::string> CheckingResolver::check_connect(const IpAddress& a) const {
  if (auto r = refusal_of(classify(a), address_text(a), allow_private_))
    return fmt::format("{}(連線前檢查)", *r);
  return std::nullopt;
}

}  // namespace tw::ai
