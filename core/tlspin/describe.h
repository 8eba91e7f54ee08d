#pragma once
// The facts of a server certificate read by a small DER walk of our own, so that a certificate
// no standard check would accept can still be shown to the user before they pin it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace tw::tlspin {

struct CertProbe {
  std::string sha256;
  std::string subject;
  std::string issuer;
  std::string not_before;  // "YYYY-MM-DD" (UTC), empty when unreadable
  std::string not_after;
  std::vector<std::string> names;  // DNS names and IP addresses of the alternative names
  bool self_issued = false;
  bool expired = false;
  bool not_yet_valid = false;
  bool covers_host = false;
};

// The page's record, in this key order.
inline auto record_fields(const CertProbe*) {
  return record<CertProbe>(
      "CertProbe", field("sha256", &CertProbe::sha256), field("subject", &CertProbe::subject),
      field("issuer", &CertProbe::issuer), field("notBefore", &CertProbe::not_before),
      field("notAfter", &CertProbe::not_after), field("names", &CertProbe::names),
      field("selfIssued", &CertProbe::self_issued), field("expired", &CertProbe::expired),
      field("notYetValid", &CertProbe::not_yet_valid),
      field("coversHost", &CertProbe::covers_host));
}

// Never fails: what cannot be read stays empty or false; `sha256` is always filled.
CertProbe describe_certificate(std::string_view der, std::string_view host, std::int64_t now);

// One DER element at the front of `in`: its tag and contents, and `in` moved past it.
struct DerElement {
  unsigned char tag = 0;
  std::string_view contents;
};
std::optional<DerElement> der_next(std::string_view& in);

std::string x509_name_text(std::string_view name_contents);
std::optional<std::int64_t> asn1_time_to_unix(unsigned char tag, std::string_view bytes);
std::string clean_cert_text(std::string_view text);
// Unix seconds as "YYYY-MM-DD" in UTC; empty when the year is outside 0..9999.
std::string unix_date_text(std::int64_t seconds);

}  // namespace tw::tlspin
