/*
 * Checks the certificate descriptions and the probe that obtains the certificates. The description
 * tests make real certificates with the openssl tool in a temporary folder and pass
 * describe_certificate a chosen time, so expiry needs no waiting. The probe tests run against a
 * live vsftpd for the successful path and against a scripted peer for replies that must fail
 * before TLS starts.
 */
#include "core/cert_probe/cert_probe.h"

#include <gtest/gtest.h>

#include "core/ftp/server_testing.h"

namespace tw::cert_probe {
namespace {

using namespace std::chrono_literals;
using tlspin::describe_certificate;

// A certificate made by the openssl tool, read back as DER.
std::string make_der(const tw::testing::TempDir& dir, const std::string& name,
                     const std::string& subject, const std::string& alt_names,
                     const std::string& days = "2") {
  std::string key = dir / (name + ".key"), pem = dir / (name + ".pem"), der = dir / (name + ".der");
  std::vector<std::string> args = {
      "req",     "-x509", "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:P-256",
      "-nodes",  "-days", days,      "-utf8", "-subj",    subject,
      "-keyout", key,     "-out",    pem};
  if (!alt_names.empty()) args.insert(args.end(), {"-addext", "subjectAltName=" + alt_names});
  tw::testing::Child req("/usr/bin/openssl", args, tw::testing::environment_with({}));
  // The second command reads the PEM file that this one writes, so it must have ended first.
  req.wait(30s);
  tw::testing::Child conv("/usr/bin/openssl", {"x509", "-in", pem, "-outform", "DER", "-out", der},
                          tw::testing::environment_with({}));
  conv.wait(30s);
  return tw::testing::read_text(der);
}

TEST(CertificateFacts, NamesDatesAndTheHostTheyCover) {
  tw::testing::TempDir dir;
  std::string der = make_der(dir, "a", "/CN=Büro Server/O=Example Ltd/emailAddress=x@example.com",
                             "DNS:*.example.com,DNS:files.example.org,IP:::1,IP:10.1.2.3");
  ASSERT_FALSE(der.empty());
  // Taken after the certificate was made, so its start is not in the future. It is valid for two
  // days, which puts now + 4 * 86400 past its end and now - 86400 before its start.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto p = describe_certificate(der, "files.example.org", now);
  // A SHA-256 digest is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(p.sha256.size(), 64u);
  // The e-mail address in the subject is left out of the text; the test below relies on the same
  // rule to get an empty subject.
  EXPECT_EQ(p.subject, "CN=Büro Server, O=Example Ltd");
  EXPECT_EQ(p.issuer, p.subject);
  EXPECT_TRUE(p.self_issued);
  EXPECT_EQ(p.names,
            (std::vector<std::string>{"*.example.com", "files.example.org", "::1", "10.1.2.3"}));
  EXPECT_EQ(p.not_before, tlspin::unix_date_text(now));
  EXPECT_FALSE(p.expired);
  EXPECT_FALSE(p.not_yet_valid);
  EXPECT_TRUE(p.covers_host);
  struct Case {
    const char* host;
    bool covered;
  };
  // The wildcard stands for exactly one non-empty label: "a.example.com" matches, while
  // "example.com", "a.b.example.com" and ".example.com" do not. Letter case is ignored, and an
  // IPv6 host may come in brackets.
  for (Case c :
       {Case{"a.example.com", true}, Case{"A.EXAMPLE.COM", true}, Case{"example.com", false},
        Case{"a.b.example.com", false}, Case{".example.com", false}, Case{"[::1]", true},
        Case{"10.1.2.3", true}, Case{"10.1.2.4", false}})
    EXPECT_EQ(describe_certificate(der, c.host, now).covers_host, c.covered) << c.host;
  // A day after the end of validity and a day before its start.
  EXPECT_TRUE(describe_certificate(der, "x", now + 4 * 86400).expired);
  EXPECT_TRUE(describe_certificate(der, "x", now - 86400).not_yet_valid);
}

TEST(CertificateFacts, WhatCannotBeReadStaysEmpty) {
  tw::testing::TempDir dir;
  std::string mail_only = make_der(dir, "m", "/emailAddress=x@example.com", "");
  auto p = describe_certificate(mail_only, "h", 0);
  EXPECT_EQ(p.subject, "");
  EXPECT_TRUE(p.names.empty());
  auto junk = describe_certificate("\x30\x82\xff\xff garbage", "h", 0);
  // The digest covers the raw bytes, so it is there even when they do not parse as a certificate.
  EXPECT_EQ(junk.sha256.size(), 64u);
  EXPECT_EQ(junk.subject, "");
  EXPECT_FALSE(junk.self_issued || junk.expired || junk.not_yet_valid || junk.covers_host);
  // A certificate cut short keeps its digest and nothing else.
  auto cut = describe_certificate(mail_only.substr(0, mail_only.size() / 2), "h", 0);
  EXPECT_EQ(cut.issuer, "");
}

TEST(CertificateFacts, Asn1Times) {
  struct Case {
    unsigned char tag;
    std::string text;
    std::string date;  // empty: no time
  };
  // Tag 23 is UTCTime with a two-digit year, where 49 means 2049 and 50 means 1950; tag 24 is
  // GeneralizedTime with four digits. The rows without a date have month 13, hour 24, 29 February
  // in a common year, a text cut short, and a tag that is no time.
  const Case cases[] = {
      {23, "490101000000Z", "2049-01-01"},
      {23, "500101000000Z", "1950-01-01"},
      {24, "20240229235959Z", "2024-02-29"},
      {23, "241301000000Z", ""},
      {23, "240101240000Z", ""},
      {24, "20230229000000Z", ""},
      {23, "2401", ""},
      {4, "240101000000Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = tlspin::asn1_time_to_unix(c.tag, c.text);
    EXPECT_EQ(t ? tlspin::unix_date_text(*t) : "", c.date);
  }
  // 303 characters go in and 200 come out, which checks the length cap; the size alone does not
  // tell what becomes of the control characters.
  EXPECT_EQ(tlspin::clean_cert_text("a\x01\x7f" + std::string(300, 'b')).size(), 200u);
}

TEST(CertificateProbe, FtpsServersExplicitAndImplicit) {
  for (bool implicit : {false, true}) {
    SCOPED_TRACE(implicit);
    ftp::testing::Vsftpd server({.implicit_tls = implicit});
    ASSERT_TRUE(server.ready);
    // The third argument asks for AUTH TLS first, so it is the opposite of implicit: an implicit
    // server expects the handshake at once.
    auto p = probe_server_cert("127.0.0.1", server.port, !implicit, 10s);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->sha256, server.cert.sha256);
    EXPECT_EQ(p->subject, "CN=localhost");
    EXPECT_TRUE(p->self_issued);
    EXPECT_TRUE(p->covers_host);
  }
}

// The FTP greeting and the AUTH TLS reply before the handshake: read to their last line and no
// further (the handshake's bytes follow), and refused when they are too long, not FTP, cut off or
// a refusal.
TEST(CertificateProbe, RefusalsBeforeTheHandshake) {
  struct Case {
    std::string greeting;
    std::string auth;
    std::string error;
  };
  // An empty auth marks a greeting that must end the probe by itself. The 5000 characters exceed
  // the 4096 allowed for a line but not the 16384 for a reply, so that row tests the line limit.
  // The last row opens a multi-line reply that never gets its closing "220 " line.
  const Case cases[] = {
      {"421 Too busy\r\n", "", "FTP 伺服器沒有接受連線:Too busy"},
      {"220 hi\r\n", "500 unknown\r\n", "這個 FTP 伺服器不支援 TLS(AUTH TLS 被拒絕:unknown)"},
      {"220-a\r\n220-b\r\n220 c\r\n", "534-x\r\n534 no\r\n",
       "這個 FTP 伺服器不支援 TLS(AUTH TLS 被拒絕:no)"},
      {std::string(5000, 'x') + "\n", "", "伺服器的回應過長"},
      {"SSH-2.0-x\r\n", "", "這不是 FTP 伺服器的回應"},
      {"220-a\r\n", "", "伺服器中斷了連線"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ftp::testing::ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      ftp::testing::send_text(s, c.greeting);
      if (c.auth.empty()) return;
      // Also shows that the greeting was read to its end: after "220-a" and "220-b" the command is
      // due only once "220 c" has come.
      EXPECT_EQ(ftp::testing::receive_line(s), "AUTH TLS\r\n");
      ftp::testing::send_text(s, c.auth);
    });
    auto p = probe_server_cert("127.0.0.1", peer.port(), true, 5s);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, c.error);
  }
}

}  // namespace
}  // namespace tw::cert_probe
