/*
 * Table-driven checks of the sign-in helpers: each test walks its own list of inputs and expected
 * results, sharing no state, and a failing prompt or error text is printed with the mismatch.
 */
#include "core/sftp/login_support.h"

#include <gtest/gtest.h>

namespace tw::sftp {
namespace {

using Names = std::vector<std::string>;

// The mixed-case prompts pass only if the prompt is folded before the search; the empty one holds
// no word to find.
TEST(IsCodePrompt, FindsTheCodeWordsInAnyCase) {
  struct Case {
    std::string_view prompt;
    bool code;
  } cases[] = {
      {"Verification Code:", true},
      {"請輸入驗證碼", true},
      {"Your OTP: ", true},
      {"One-Time password", true},
      {"Authenticator app code", true},
      {"Password:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_code_prompt(c.prompt), c.code) << c.prompt;
}

// With ssh-ed25519 and rsa recorded, the RSA names jump ahead of the ECDSA ones, while inside each
// part the fixed order is kept.
TEST(PreferredAlgorithms, RecordedKindsFirst) {
  struct Case {
    Names known, order;
  } cases[] = {
      {{},
       {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
        "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}},
      {{"ssh-ed25519", "rsa"},
       {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ecdsa-sha2-nistp256",
        "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}},
      {{"ecdsa-sha2-nistp384"},
       {"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp521",
        "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}},
      // A key stored as "ssh-rsa" counts for every RSA algorithm.
      {{"ssh-rsa"},
       {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256",
        "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_algorithms(c.known), c.order);
}

// The transfer failure pins the boundary: it opens with "與 " like an SSH failure but lacks the
// second phrase, so it must come back unchanged.
TEST(RedactConnectError, HidesConnectionFailuresOnly) {
  struct Case {
    std::string_view text;
    bool hidden;
  } cases[] = {
      {"無法連線到 h:22:Connection refused", true},
      {"無法在時限內連線並登入 h:22(逾時 15 秒)", true},
      {"與 h:22 的 SSH 連線失敗:kex error", true},
      {"h:22 無法啟動 SFTP:closed", true},
      {"與 h:22 的傳輸失敗", false},
      {"權限不足", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact_connect_error(c.text),
              c.hidden ? std::string(kRedactedConnectText) : std::string(c.text))
        << c.text;
}

}  // namespace
}  // namespace tw::sftp
