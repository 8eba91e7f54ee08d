/*
 * Checks the pin's text form by direct calls, and both ways of accepting a certificate through
 * real handshakes over the loopback address. The handshake tests turn a pin or a PEM file into a
 * TlsClientConfig and give it to the fixture, which makes one connection to a scripted server and
 * returns what start_tls answered. Refusals are then told apart by error kind and text.
 */
#include "core/tlspin/tlspin.h"

#include <gtest/gtest.h>

#include "core/ftp/peer_testing.h"
#include "core/ftp/stream.h"

namespace tw::tlspin {
namespace {

using namespace std::chrono_literals;

// Already canonical, so every accepted form must come back as exactly this text.
const std::string kPin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(CertPinText, NormalisesTheAcceptedFormsAndRefusesTheRest) {
  std::string colons, spaced, hyphens;
  // Walks the pin byte by byte, two digits at a time, giving "01:23:45...",
  // "01234567-89abcdef-..." and "0123 4567 ...".
  for (std::size_t i = 0; i < 64; i += 2) {
    std::string pair = kPin.substr(i, 2);
    std::string upper = pair;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    colons += (i ? ":" : "") + upper;
    hyphens += (i && i % 8 == 0 ? "-" : "") + pair;
    spaced += (i && i % 4 == 0 ? " " : "") + pair;
  }
  for (const std::string& form : {kPin, colons, spaced, hyphens, " " + kPin + " "})
    EXPECT_EQ(normalize_cert_pin(form), kPin) << form;
  // One digit short, one too many, a tab, a non-hex letter, and a non-ASCII character. The tab and
  // the last case still hold all 64 digits, so the extra character alone must cause the refusal.
  for (const std::string& bad :
       {kPin.substr(1), kPin + "0", kPin.substr(0, 32) + "\t" + kPin.substr(32),
        "g" + kPin.substr(1), kPin.substr(0, 32) + "\xef\xbc\x9a" + kPin.substr(32)})
    EXPECT_EQ(normalize_cert_pin(bad), std::nullopt) << bad;
  auto refused = pinned_tls_config("xyz");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "憑證指紋格式不正確(需要 64 個十六進位字元)");
  EXPECT_EQ(refused.error().kind, "invalid-input");
}

TEST(CertPinText, MismatchIsRecognisedInBothForms) {
  EXPECT_TRUE(is_pin_mismatch_error("handshake failed: " + pin_mismatch_text(kPin)));
  // The debug form lacks the "twpin-mismatch: " prefix, so it must be recognised by other means.
  EXPECT_TRUE(is_pin_mismatch_error("InvalidCertificate(Other(PinMismatch(\"" + kPin + "\")))"));
  EXPECT_FALSE(is_pin_mismatch_error("certificate has expired"));
  // 0x00 and 0x0f show that leading zeros are kept: "000f", not "0f".
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(sha256_hex(bytes), "000fa5ff");
}

// A TLS handshake of our stream against a scripted server presenting `served`.
class PinnedHandshake : public ::testing::Test {
 protected:
  // Declared before the certificates because members are initialised in this order and both are
  // made in this folder.
  tw::testing::TempDir dir;
  ftp::testing::TestCertificate other_host =
      ftp::testing::make_test_certificate(dir, "elsewhere.example", "DNS:elsewhere.example");
  ftp::testing::TestCertificate localhost = ftp::testing::make_test_certificate(dir, "localhost");

  // The client always asks for "localhost", whichever certificate is served. Connection and
  // context errors are returned too, so a test of a refusal must also check the error kind.
  Result<void> handshake(const ftp::testing::TestCertificate& served,
                         const TlsClientConfig& config) {
    ftp::testing::ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      ftp::testing::TlsServerEnd tls(s, served);
      if (tls.ok()) tls.close_notify();
    });
    auto stream = ftp::FtpStream::connect({"127.0.0.1", peer.port()}, ftp::Clock::now() + 5s);
    if (!stream) return fail(stream.error());
    stream->set_deadline(ftp::Clock::now() + 10s);
    auto ctx = TW_TRY(TlsContext::make(config));
    auto done = stream->start_tls(ctx->get(), "localhost", nullptr);
    stream->close();
    return done;
  }
};

TEST_F(PinnedHandshake, OnlyThePinnedCertificatePasses) {
  // The pin trusts a certificate for another name that no authority signed.
  auto pinned = pinned_tls_config(other_host.sha256);
  ASSERT_TRUE(pinned);
  auto ok = handshake(other_host, *pinned);
  EXPECT_TRUE(ok) << ok.error().message;

  // A certificate the standard check would pass (trusted, right name) is refused under a pin.
  auto refused = handshake(localhost, *pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ftp::kCertificateRefused);
  EXPECT_TRUE(is_pin_mismatch_error(refused.error().message));
  // The text carries the pin of the certificate presented, not the one expected.
  EXPECT_NE(refused.error().message.find("twpin-mismatch: " + localhost.sha256), std::string::npos)
      << refused.error().message;
}

TEST_F(PinnedHandshake, StandardCheckWantsTheChainAndTheName) {
  auto trusted = standard_tls_config_from_file(localhost.cert_path);
  ASSERT_TRUE(trusted);
  auto ok = handshake(localhost, *trusted);
  EXPECT_TRUE(ok) << ok.error().message;

  // Trusted by its anchors but issued for another name.
  auto wrong_name = standard_tls_config_from_file(other_host.cert_path);
  // Its own certificate is the anchor here, so only the name can fail.
  ASSERT_TRUE(wrong_name);
  auto refused = handshake(other_host, *wrong_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ftp::kCertificateRefused);
  EXPECT_FALSE(is_pin_mismatch_error(refused.error().message));

  // The system's anchors know no self-signed test certificate.
  auto system = standard_tls_config();
  // Here the name matches and only the trust anchor is lacking.
  ASSERT_TRUE(system) << system.error().message;
  auto unknown = handshake(localhost, *system);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ftp::kCertificateRefused);
}

}  // namespace
}  // namespace tw::tlspin
