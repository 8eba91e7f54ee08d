/*
 * Pins how provider and endpoint ids are read, what an AiError shows the user and serialises to,
 * how a failed HTTP reply becomes an AiError, and how the API key is kept out of text. Most tests
 * walk a table of inputs and expected values. Classification and redaction meet in the body-cut
 * test, where the order of the two steps decides the result.
 */
#include "core/ai/client/ai_error.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tw::ai {
namespace {

using K = AiErrorKind;

TEST(AiProviders, IdsAreExactAndNamesAreTheUsers) {
  EXPECT_EQ(parse_provider_id("openai"), AiProvider::OpenAi);
  EXPECT_EQ(parse_provider_id("veldra"), AiProvider::Veldra);
  // Another letter case or one stray space at either end is refused, not normalised.
  for (std::string_view bad : {"OpenAI", "", " openai", "openai ", "azure"})
    EXPECT_EQ(parse_provider_id(bad), std::nullopt) << bad;
  for (AiProvider p : kAllProviders) EXPECT_EQ(parse_provider_id(provider_id(p)), p);
  EXPECT_EQ(parse_enterprise_kind("azure-v1"), EnterpriseKind::AzureV1);
  EXPECT_EQ(parse_enterprise_kind("Azure"), std::nullopt);
}

TEST(AiErrorText, FillsTheDetailIntoEachKindsText) {
  // Kinds without a detail leave the "detail" member out, the http kind puts status and body in an
  // array, and the rest carry one string.
  struct Case {
    AiError error;
    std::string text;
    std::string json;
  } cases[] = {
      {AiError::no_key(AiProvider::DeepSeek), "尚未設定 DeepSeek 金鑰",
       R"({"kind":"noKey","detail":"DeepSeek"})"},
      {AiError::no_key(AiProvider::Enterprise), "尚未設定 企業 / 自訂端點 金鑰",
       R"({"kind":"noKey","detail":"企業 / 自訂端點"})"},
      {AiError::plain(K::NoBalance), "此 AI 供應商不提供餘額查詢", R"({"kind":"noBalance"})"},
      {AiError::plain(K::Unauthorized), "金鑰無效或已被撤銷", R"({"kind":"unauthorized"})"},
      {AiError::plain(K::InsufficientCredits), "點數不足,請先儲值",
       R"({"kind":"insufficientCredits"})"},
      {AiError::plain(K::RateLimited), "請求太頻繁,請稍後再試", R"({"kind":"rateLimited"})"},
      {AiError::http(503, "busy"), "伺服器回應 503: busy",
       R"({"kind":"http","detail":[503,"busy"]})"},
      {AiError::network("refused"), "連線失敗: refused",
       R"({"kind":"network","detail":"refused"})"},
      {AiError::parse("x"), "無法解析 AI 回應: x", R"({"kind":"parse","detail":"x"})"},
      {AiError::endpoint("down"), "企業端點無法使用:down",
       R"({"kind":"endpoint","detail":"down"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai_error_text(c.error), c.text);
    EXPECT_EQ(to_json_text(ai_error_json(c.error)), c.json);
  }
}

TEST(ClassifyApiError, FirstMatchingRowWins) {
  using P = AiProvider;
  // The mixed case makes the OpenAI row depend on a match that ignores case; the same body from
  // DeepSeek stays a rate limit.
  const std::string quota = R"({"error":{"code":"Insufficient_Quota"}})";
  // The status can outrank the body: an enterprise 401 that names content_filter is still
  // Unauthorized, while the same word under 400 becomes the filter message.
  struct Case {
    P provider;
    unsigned status;
    std::string body;
    AiError want;
  } cases[] = {
      {P::Enterprise, 400, R"({"code":"content_filter"})",
       AiError::http(400, "內容被服務端的內容篩選器擋下(content_filter)")},
      // Only the exact case and only from an enterprise endpoint.
      {P::Enterprise, 400, "CONTENT_FILTER", AiError::http(400, "CONTENT_FILTER")},
      {P::OpenAi, 400, "content_filter", AiError::http(400, "content_filter")},
      {P::Enterprise, 401, "content_filter", AiError::plain(K::Unauthorized)},
      {P::Veldra, 403, "", AiError::plain(K::Unauthorized)},
      {P::Anthropic, 402, "", AiError::plain(K::InsufficientCredits)},
      {P::OpenAi, 429, quota, AiError::plain(K::InsufficientCredits)},
      {P::OpenAi, 429, "billing_hard_limit reached", AiError::plain(K::InsufficientCredits)},
      {P::OpenAi, 429, "slow down", AiError::plain(K::RateLimited)},
      {P::DeepSeek, 429, quota, AiError::plain(K::RateLimited)},
      {P::Anthropic, 529, "overloaded", AiError::plain(K::RateLimited)},
      {P::Veldra, 529, "overloaded", AiError::http(529, "overloaded")},
      {P::OpenAi, 404, "nope", AiError::http(404, "nope")},
      {P::OpenAi, 302, "", AiError::http(302, "")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_api_error(c.provider, c.status, c.body, "k"), c.want)
        << provider_id(c.provider) << " " << c.status << " " << c.body;
}

TEST(ClassifyApiError, CutsTheRedactedBodyByCharacters) {
  std::string body;
  // Three UTF-8 bytes per character: 1000 characters cut to 300 leave 900 bytes.
  for (int i = 0; i < 1000; ++i) body += "字";
  const auto e = classify_api_error(AiProvider::OpenAi, 500, body, "sk");
  EXPECT_EQ(e.detail.size(), 300u * 3);
  // The key is gone before the cut, so a key across the 300th character leaves no piece of it.
  const std::string key = "sk-SECRET123";
  // 295 + 12 = 307 characters as sent. Redacting first gives 295 + 3 = 298, under the limit, so
  // the whole "***" stays; cutting first would leave "sk-SE".
  const auto echoed = classify_api_error(AiProvider::OpenAi, 500, std::string(295, 'a') + key, key);
  EXPECT_EQ(echoed.detail, std::string(295, 'a') + "***");
}

TEST(RedactKey, ReplacesEveryFormOfTheKey) {
  // The texts hold the key without its outer spaces, so a match needs the key trimmed first. The
  // rows show it bare, with the slash escaped as in JSON, percent-encoded in both hex cases, and
  // twice in a row.
  const std::string key = "  ab/c+d=  ";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"key ab/c+d= here", "key *** here"}, {R"({"echo":"ab\/c+d="})", R"({"echo":"***"})"},
      {"u?k=ab%2Fc%2Bd%3D&x", "u?k=***&x"}, {"u?k=ab%2fc%2bd%3d&x", "u?k=***&x"},
      {"ab/c+d=ab/c+d=", "******"},         {"nothing", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_key(c.text, key), c.want) << c.text;
  // A blank or empty key leaves nothing to search for, so the text must come back whole, its space
  // included.
  EXPECT_EQ(redact_key("a b", "   "), "a b");
  EXPECT_EQ(redact_key("a b", ""), "a b");
}

}  // namespace
}  // namespace tw::ai
