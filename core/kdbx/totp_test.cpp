// Verification codes: the published test values, codes against oathtool, and which fields make
// a usable setting.
#include "core/kdbx/totp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/testing/process.h"

namespace tw::kdbx {
namespace {

// Builds an entry with just the given fields, in the given order, so a case controls which sources
// kdbx_totp_settings finds.
Entry entry_with(std::vector<std::pair<std::string, std::string>> fields) {
  Entry e;
  for (auto& [name, value] : fields) e.fields.push_back({name, Field{SecretString(value), false}});
  return e;
}

// The period stays at its default of 30, so time 59 is the last second of step 1. The last time no
// longer fits in 32 bits, which checks that time is carried in 64.
TEST(Totp, TestValuesOfTheStandard) {
  const std::string seed = "12345678901234567890";
  const struct {
    std::uint64_t time;
    std::string sha1, sha256, sha512;
  } cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : cases) {
    TotpSettings s;
    s.digits = 8;
    s.secret = SecretString(seed);
    EXPECT_EQ(totp_code(s, c.time).code, c.sha1) << c.time;
    s.algorithm = TotpAlgorithm::Sha256;
    // The seed grows with the hash: 20 bytes for SHA-1, 20 + 12 = 32 for SHA-256, and 60 + 4 = 64
    // for SHA-512. The expected codes hold only for these lengths.
    s.secret = SecretString(seed + "123456789012");
    EXPECT_EQ(totp_code(s, c.time).code, c.sha256) << c.time;
    s.algorithm = TotpAlgorithm::Sha512;
    s.secret = SecretString(seed + seed + seed + "1234");
    EXPECT_EQ(totp_code(s, c.time).code, c.sha512) << c.time;
  }
}

// Parses each URI here and gives oathtool the same settings as arguments, so both parsing and
// computing are checked against another program. The tool must be installed at the path below. The
// third URI mixes letter case, has an escaped space in the secret and writes its digits as "%2B8",
// which decodes to "+8".
TEST(Totp, CodesEqualOathtools) {
  const struct {
    std::string otp;
    std::vector<std::string> oathtool;
  } cases[] = {
      {"otpauth://totp/Ex:alice?secret=JBFHX9CSUMMI2IFV&issuer=Ex", {"--totp", "-b"}},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=SHA256&digits=7"
       "&period=45",
       {"--totp=sha256", "-b", "-d", "7", "-s", "45"}},
      {"otpauth://TOTP/x?Secret=gezdgnbv%20gy3tqojq&algorithm=hmac-sha-512&digits=%2B8",
       {"--totp=sha512", "-b", "-d", "8"}},
  };
  for (const auto& c : cases) {
    const auto s = otpauth_parse(c.otp);
    ASSERT_TRUE(s) << c.otp;
    // The two moments fall in neighbouring steps for both periods used: 1700000000 is 20 seconds
    // into a step of 30 and 35 seconds into a step of 45, and 29 more seconds cross the boundary
    // each time.
    for (std::uint64_t time : {std::uint64_t(1700000000), std::uint64_t(1700000029)}) {
      std::vector<std::string> args = c.oathtool;
      args.push_back("-N");
      args.push_back("@" + std::to_string(time));
      // Leaving out the first letter finds both "secret=" and "Secret=". The secret is taken up to
      // the next "&", so a new case needs a parameter after it.
      const auto q = c.otp.find("ecret=") + 6;
      std::string secret = c.otp.substr(q, c.otp.find('&', q) - q);
      // The tool gets the secret as plain Base32, so the escaped space is cut out. Only the first
      // one is removed.
      if (secret.find("%20") != std::string::npos) secret.replace(secret.find("%20"), 3, "");
      args.push_back(secret);
      tw::testing::Child tool("/usr/bin/oathtool", args, tw::testing::environment_with({}));
      ASSERT_EQ(tool.wait(std::chrono::seconds(20)), 0) << tool.output();
      std::string want = tool.output();
      while (!want.empty() && want.back() == '\n') want.pop_back();
      EXPECT_EQ(totp_code(*s, time).code, want) << c.otp << " at " << time;
    }
  }
}

// Time 60 starts a step and has all 30 seconds left, 61 has 29, and 89 is the last second of that
// step.
TEST(Totp, RemainingCountsDownWithinThePeriod) {
  TotpSettings s;
  s.secret = SecretString("k");
  EXPECT_EQ(totp_code(s, 60).remaining, 30u);
  EXPECT_EQ(totp_code(s, 61).remaining, 29u);
  EXPECT_EQ(totp_code(s, 89).remaining, 1u);
  // The truncated number may have fewer than ten digits, so the size holds only because of the
  // zeros put in front.
  s.digits = 10;
  EXPECT_EQ(totp_code(s, 61).code.size(), 10u);
}

// Shows the two fallback rules side by side: a bad otp field gives way to the TimeOtp- fields, but
// a bad Base32 field does not give way to a good Hex one. The limits are tried on both sides:
// period 3600 and ten digits pass, while 0, 3601 and eleven digits do not.
TEST(Totp, WhichFieldsMakeASetting) {
  const std::string uri = "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV";
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> secret;  // none: no setting
    // The same defaults as in TotpSettings, so a case names digits and period only when its fields
    // change them.
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
  } cases[] = {
      {{{"otp", uri}, {"TimeOtp-Secret", "other"}}, "Hello!\xDE\xAD\xBE\xEF"},
      {{{"otp", "otpauth://hotp/x?secret=JBSWY3DP"}, {"TimeOtp-Secret", "plain"}}, "plain"},
      {{{"otp", "otpauth://totp/x"}, {"TimeOtp-Secret", "plain"}}, "plain"},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3D1"}, {"TimeOtp-Secret", "plain"}}, "plain"},
      {{{"otp", uri + "&digits=0"}, {"TimeOtp-Secret", "plain"}}, "plain"},
      {{{"otp", "OTPAUTH://totp/x?secret=JBSWY3DP"}}, std::nullopt},
      {{{"otp", "otpauth://totp/x?secret=AAAA&secret=JBFHX9CSUMMI2IFV&issuer=a&counter=1"}},
       "Hello!\xDE\xAD\xBE\xEF"},
      {{{"otp", uri + "&period=3600&digits=10"}}, "Hello!\xDE\xAD\xBE\xEF", 10, 3600},
      {{{"otp", uri + "&period=3601"}}, std::nullopt},
      {{{"otp", uri + "&period=0"}}, std::nullopt},
      {{{"otp", uri + "&digits=11"}}, std::nullopt},
      {{{"otp", uri + "&digits=-6"}}, std::nullopt},
      {{{"otp", uri + "&algorithm=SHA-224"}}, std::nullopt},
      {{{"TimeOtp-Secret-Base32", "jbsw y3dp ehpk 3pxp===="}}, "Hello!\xDE\xAD\xBE\xEF"},
      {{{"TimeOtp-Secret-Base32", "== = "}}, std::nullopt},
      {{{"TimeOtp-Secret-Base32", "not base32!"}, {"TimeOtp-Secret-Hex", "4142"}}, std::nullopt},
      {{{"TimeOtp-Secret-Hex", " 41 42\n43 "}}, "ABC"},
      {{{"TimeOtp-Secret-Hex", "414"}}, std::nullopt},
      {{{"TimeOtp-Secret-Hex", "41x2"}}, std::nullopt},
      {{{"TimeOtp-Secret-Base64", "QUJD"}}, "ABC"},
      {{{"TimeOtp-Secret-Base64", "QUI"}}, std::nullopt},
      {{{"TimeOtp-Secret", "   "}}, std::nullopt},
      {{{"TimeOtp-Secret", "\xE3\x80\x80k\xC2\xA0"}}, "k"},
      {{{"TimeOtp-Secret", "k"}, {"TimeOtp-Algorithm", "HMAC-SHA-512"}, {"TimeOtp-Length", "+8"},
        {"TimeOtp-Period", "60"}},
       "k", 8, 60},
      {{{"TimeOtp-Secret", "k"}, {"TimeOtp-Length", "eight"}}, std::nullopt},
      {{{"TimeOtp-Secret", "k"}, {"TimeOtp-Period", "99999999999999999999"}}, std::nullopt},
      {{{"TimeOtp-Secret", "k"}, {"TimeOtp-Algorithm", "MD5"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = kdbx_totp_settings(entry_with(c.fields));
    // Names a failing case by its first field only; cases that share that field look the same in
    // the message.
    const std::string what = c.fields.front().first + "=" + c.fields.front().second;
    ASSERT_EQ(s.has_value(), c.secret.has_value()) << what;
    if (!s) continue;
    EXPECT_EQ(std::string(s->secret), *c.secret) << what;
    EXPECT_EQ(s->digits, c.digits) << what;
    EXPECT_EQ(s->period, c.period) << what;
  }
}

// "HmacHmacSHA512" shows that a repeated prefix is removed as well, and SHA-224 that a real hash
// outside the three is refused.
TEST(Totp, AlgorithmNames) {
  const struct {
    std::string_view text;
    std::optional<TotpAlgorithm> want;
  } cases[] = {
      {"SHA1", TotpAlgorithm::Sha1},          {"sha_256", TotpAlgorithm::Sha256},
      {"HmacHmacSHA512", TotpAlgorithm::Sha512}, {"SHA-224", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(totp_algorithm_parse(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::kdbx
