#include "app/ai/settings/ai_settings_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/config/config.h"
#include "core/ai/config/key_entries.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using ai::AiProvider;

// A host whose message boxes answer as the test says and whose clipboard records secrets.
class AiHost : public testing::RecordingHost {
 public:
  bool message_box(const shell::MessageBoxRequest& request) override {
    std::lock_guard lock(box_mu);
    asked.push_back(request);
    return answer_yes;
  }
  Result<void> set_clipboard_secret(const SecretText& text,
                                    std::chrono::seconds clear_after) override {
    std::lock_guard lock(box_mu);
    copied.emplace_back(std::string(text.reveal()), clear_after);
    return {};
  }
  std::mutex box_mu;
  bool answer_yes = true;
  std::vector<shell::MessageBoxRequest> asked;
  std::vector<std::pair<std::string, std::chrono::seconds>> copied;
};

const std::string kOpenAiKey = "sk-proj-abcdefghijklmnop1234";
const std::string kDeepSeekKey = "sk-0123456789abcdef0123";

class AiSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    ASSERT_TRUE(server.ok());
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 3s, 4s));
    for (AiProvider p : ai::kAllProviders) (void)ai::key_store()->remove(ai::key_entry_name(p));
    (void)ai::key_store()->remove(ai::kPreviousGatewayKeyEntry);
  }
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // The answer as JSON, or the error text as "error: ...".
  json call(const std::string& command, const json& args = json::object()) {
    const auto wire = testing::call_entry(entry, command, to_json_text(args));
    answers.push_back(wire.body);
    if (wire.status == 200) return json::parse(wire.body);
    if (wire.content_type == "application/json") return json{{"failure", json::parse(wire.body)}};
    return json("error: " + wire.body);
  }
  // The answer's text as the page gets it (its key order shows).
  std::string raw(const std::string& command, const json& args = json::object()) {
    const auto wire = testing::call_entry(entry, command, to_json_text(args));
    answers.push_back(wire.body);
    return wire.body;
  }
  std::size_t events_named(std::string_view name) {
    std::lock_guard lock(host.mu);
    return std::ranges::count(host.events, name, &shell::Event::name);
  }
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(config / "tarnwright");
    tw::testing::write_text(config / "tarnwright/settings.json", text);
  }
  json settings() { return json::parse(tw::testing::read_text(config / "tarnwright/settings.json")); }
  static std::string held(std::optional<SecretText> key) {
    return key ? std::string(key->reveal()) : std::string("(none)");
  }
  // No answer and no event of the session holds any of the keys.
  void expect_no_key_shown(const std::vector<std::string>& keys) {
    std::lock_guard lock(host.mu);
    for (const auto& key : keys) {
      for (const auto& a : answers) EXPECT_EQ(a.find(key), std::string::npos) << a;
      for (const auto& e : host.events) EXPECT_EQ(e.payload_json.find(key), std::string::npos);
    }
  }

  ai::testing::ScriptedProvider server;
  tw::testing::TempDir config;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  AiHost host;
  EntryOptions options;
  GatedEntry entry{command_table(Program::tarnwright), host, options};
  std::vector<std::string> answers;
};

TEST(MaskedKey, ShortKeysShowNothing) {
  EXPECT_EQ(masked_key(std::string(15, 'a')), "…");
  EXPECT_EQ(masked_key("abcdefghijklmnop"), "abcd…mnop");
  EXPECT_EQ(masked_key("金鑰金鑰ABCDEFGHabcd"), "金鑰金鑰…abcd");
}

TEST_F(AiSettings, KeysAreCheckedBeforeTheyAreStoredAndNeverShown) {
  struct Case {
    const char* provider;
    std::string key;
    std::string refusal;
  } cases[] = {
      {nullptr, "vdr-u-1234567", "金鑰格式不對,應該是 vdr-u- 開頭"},
      {nullptr, "vdr-u-" + std::string(201, 'x'), "金鑰格式不對,應該是 vdr-u- 開頭"},
      {nullptr, kOpenAiKey, "金鑰格式不對,應該是 vdr-u- 開頭"},
      {"deepseek", kOpenAiKey,
       "這看起來是 OpenAI 的金鑰,不能存成 DeepSeek 的金鑰(否則會被送到別家的主機)"},
      {"openai", "OPENAI_API_KEY=" + kOpenAiKey,
       "請只貼金鑰本身(不要包含變數名稱、引號或其他文字)"},
      {"deepseek", "sk-short", "金鑰格式不對:應為一串不含空白的英數字"},
      {"mistral", kDeepSeekKey, "不認得這個 AI 供應商"},
      {"enterprise", "company-key-1234567890", "企業端點無法使用:尚未設定企業端點"},
  };
  for (const auto& c : cases) {
    json args = {{"key", c.key}, {"provider", c.provider ? json(c.provider) : json(nullptr)}};
    EXPECT_EQ(call("ai_set_key", args), json("error: " + c.refusal)) << c.key;
  }
  EXPECT_EQ(events_named("ai-key-saved"), 0u);
  for (AiProvider p : ai::kAllProviders) EXPECT_FALSE(ai::read_key_entry(p));

  EXPECT_EQ(call("ai_set_key", {{"key", "  " + kDeepSeekKey + "\n"}, {"provider", "deepseek"}}),
            nullptr);
  EXPECT_EQ(held(ai::read_key_entry(AiProvider::DeepSeek)), kDeepSeekKey);  // trimmed
  EXPECT_EQ(call("ai_set_key", {{"key", "vdr-u-" + std::string(200, 'g')}, {"provider", nullptr}}),
            nullptr);
  EXPECT_EQ(call("ai_set_key", {{"key", "vdr-u-abcdefgh"}, {"provider", "veldra"}}), nullptr);
  // Every save tells the other windows, the gateway's too.
  EXPECT_EQ(events_named("ai-key-saved"), 3u);

  const json providers = call("ai_providers");
  ASSERT_EQ(providers.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& p : providers) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"veldra", "openai", "anthropic", "deepseek",
                                           "enterprise"}));
  EXPECT_EQ(ojson::parse(raw("ai_providers"))[3].dump(),
            R"({"id":"deepseek","name":"DeepSeek","host":"127.0.0.1:)" +
                std::to_string(server.port()) + R"(","hasKey":true,"hasBalance":false})");
  EXPECT_EQ(providers[0]["hasBalance"], true);
  EXPECT_EQ(providers[0]["hasKey"], true);
  EXPECT_EQ(providers[1]["hasKey"], false);
  EXPECT_EQ(providers[4]["host"], "");
  expect_no_key_shown({kDeepSeekKey, "vdr-u-abcdefgh", kOpenAiKey});
}

TEST_F(AiSettings, GuessesNameTheFormOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"vdr-u-abcdefghijkl", R"({"kind":"is","provider":"veldra"})"},
      {"sk-ant-abcdefghijkl", R"({"kind":"is","provider":"anthropic"})"},
      {kOpenAiKey, R"({"kind":"is","provider":"openai"})"},
      {kDeepSeekKey, R"({"kind":"openAiOrDeepSeek"})"},
      {"hello", R"({"kind":"unknown"})"},
  };
  for (const auto& [key, guess] : cases) EXPECT_EQ(call("ai_guess_key", {{"key", key}}).dump(), guess);
}

TEST_F(AiSettings, SwapTwiceReturnsToTheFirstKeyAndClearingRemovesBoth) {
  EXPECT_EQ(call("ai_swap_key"), json("error: 沒有上一把金鑰可以換回"));
  ASSERT_EQ(call("ai_set_key", {{"key", "vdr-u-first-key-1"}, {"provider", nullptr}}), nullptr);
  ASSERT_EQ(call("ai_set_key", {{"key", "vdr-u-second-key2"}, {"provider", nullptr}}), nullptr);
  EXPECT_EQ(call("ai_status")["hasPrevKey"], true);
  ASSERT_EQ(call("ai_swap_key"), nullptr);
  EXPECT_EQ(held(ai::load_api_key()), "vdr-u-first-key-1");
  EXPECT_EQ(held(ai::load_previous_gateway_key()), "vdr-u-second-key2");
  ASSERT_EQ(call("ai_swap_key"), nullptr);
  EXPECT_EQ(held(ai::load_api_key()), "vdr-u-second-key2");
  const auto saved_before = events_named("ai-key-saved");
  EXPECT_EQ(call("ai_clear_key", {{"provider", nullptr}}), nullptr);
  EXPECT_FALSE(ai::load_api_key());
  EXPECT_FALSE(ai::load_previous_gateway_key());
  EXPECT_EQ(events_named("ai-key-saved"), saved_before + 1);  // other windows forget it too
  // Nothing stored is no failure; an unknown provider is.
  EXPECT_EQ(call("ai_clear_key", {{"provider", "anthropic"}}), nullptr);
  EXPECT_EQ(call("ai_clear_key", {{"provider", "x"}}), json("error: 不認得這個 AI 供應商"));
}

TEST_F(AiSettings, StatusFollowsTheProviderInForce) {
  write_settings("{}");
  const auto topup = config / "tarnwright/topup_at.txt";
  const std::pair<std::string, json> stamps[] = {
      {"+1767052800\n", 1767052800}, {"-1", nullptr}, {"", nullptr}};
  for (const auto& [text, value] : stamps) {
    tw::testing::write_text(topup, text);
    EXPECT_EQ(call("ai_status")["topupAt"], value) << text;
  }
  EXPECT_EQ(raw("ai_status"),
            R"({"hasKey":false,"canTopUp":false,"hasPrevKey":false,"topupAt":null,)"
            R"("provider":"veldra","providerName":"Veldra","host":"127.0.0.1:)" +
                std::to_string(server.port()) +
                R"(","hasBalance":true,"locked":false,"enterpriseAllowed":true})");
  write_settings(R"({"aiTopupPartnerKey":"vdr-p-partner-credential"})");
  EXPECT_EQ(call("ai_status")["canTopUp"], true);

  EXPECT_EQ(call("ai_set_provider", {{"provider", "nope"}}), json("error: 不認得這個 AI 供應商"));
  ASSERT_EQ(call("ai_set_provider", {{"provider", "openai"}}), nullptr);
  EXPECT_EQ(events_named("ai-provider-changed"), 1u);
  EXPECT_EQ(settings()["aiProvider"], "openai");
  const json status = call("ai_status");
  EXPECT_EQ(status["provider"], "openai");
  EXPECT_EQ(status["canTopUp"], false);
  EXPECT_EQ(status["topupAt"], nullptr);
  EXPECT_EQ(status["hasBalance"], false);
  // The gateway's balance is not asked for another provider, and the page gets the AI error.
  EXPECT_EQ(call("ai_balance"), (json{{"failure", {{"kind", "noBalance"}}}}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiSettings, ModelsPutTheOneInForceFirstAndSetModelRefusesAChangedService) {
  write_settings(R"({"aiProvider":"openai","aiModelDefaults":{"openai":"gpt-6.1-terra"}})");
  EXPECT_EQ(raw("ai_models"),
            R"x([{"id":"gpt-6.1-terra","label":"GPT-6.1 Terra · 均衡"},)x"
            R"x({"id":"gpt-6-luna","label":"GPT-6 Luna · 經濟(預設)"}])x");
  const std::string changed = "error: AI 服務已變更。請重新確認送出對象。";
  EXPECT_EQ(call("ai_set_model", {{"provider", "deepseek"}, {"model", "deepseek-flash"}}),
            json(changed));
  EXPECT_EQ(call("ai_set_model", {{"provider", "openai"}, {"model", "gpt-0"}}), json(changed));
  // Migrating keeps a choice already made; a choice by hand replaces it.
  EXPECT_EQ(call("ai_set_model",
                 {{"provider", "openai"}, {"model", "gpt-6-luna"}, {"migrate", true}}),
            nullptr);
  EXPECT_EQ(settings()["aiModelDefaults"]["openai"], "gpt-6.1-terra");
  EXPECT_EQ(call("ai_set_model", {{"provider", "openai"}, {"model", "gpt-6-luna"}}), nullptr);
  EXPECT_EQ(settings()["aiModelDefaults"]["openai"], "gpt-6-luna");
  EXPECT_EQ(settings()["aiProvider"], "openai");

  write_settings(R"({"aiProvider":"enterprise"})");
  EXPECT_EQ(call("ai_models"), json::array());
  EXPECT_EQ(call("ai_set_model", {{"provider", "enterprise"}, {"model", "m"}}), json(changed));
}

TEST_F(AiSettings, TheEnterpriseBaseIsConfirmedOnceAndItsOldKeyGoesOnlyAfterTheNewSetting) {
  const json config_a = {{"baseUrl", "https://ai.example.com/v1/"}, {"model", "m1"}};
  EXPECT_EQ(raw("ai_enterprise_check", {{"config", config_a}}),
            R"({"base":"https://ai.example.com/v1","host":"ai.example.com","idn":false,)"
            R"("confirmed":false})");
  EXPECT_EQ(call("ai_enterprise_check", {{"config", {{"kind", "bedrock"}}}}).is_string(), true);

  host.answer_yes = false;
  EXPECT_EQ(call("ai_enterprise_set", {{"config", config_a}}),
            json("error: 已取消:沒有確認這個位址,端點未儲存"));
  EXPECT_FALSE(std::filesystem::exists(config / "tarnwright/settings.json"));
  host.answer_yes = true;
  ASSERT_EQ(call("ai_enterprise_set", {{"config", config_a}}), nullptr);
  ASSERT_EQ(host.asked.size(), 2u);
  EXPECT_NE(host.asked[1].text.find("https://ai.example.com/v1"), std::string::npos);
  EXPECT_EQ(events_named("ai-provider-changed"), 1u);
  // Another model of the same base: no second question.
  ASSERT_EQ(call("ai_enterprise_set",
                 {{"config", {{"baseUrl", "https://ai.example.com/v1"}, {"model", "m2"}}}}),
            nullptr);
  EXPECT_EQ(host.asked.size(), 2u);
  EXPECT_EQ(settings()["aiEnterprise"]["model"], "m2");
  EXPECT_EQ(call("ai_enterprise_check", {{"config", config_a}})["confirmed"], true);

  write_settings(R"({"aiProvider":"enterprise","aiEnterprise":)" + settings()["aiEnterprise"].dump() +
                 "}");
  ASSERT_EQ(call("ai_set_key", {{"key", "company-key-1234567890"}, {"provider", "enterprise"}}),
            nullptr);
  json status = call("ai_enterprise_status");
  EXPECT_EQ(status["hasKey"], true);
  EXPECT_EQ(status["source"], "user");
  EXPECT_EQ(call("ai_status")["hasKey"], true);

  // A settings file that cannot be written over: the save fails and the key stays.
  const std::string saved_settings = tw::testing::read_text(config / "tarnwright/settings.json");
  write_settings("{not json");
  const json config_b = {{"baseUrl", "https://other.example.com/v1"}, {"model", "m"}};
  EXPECT_TRUE(call("ai_enterprise_set", {{"config", config_b}}).is_string());
  EXPECT_TRUE(ai::read_key_entry(AiProvider::Enterprise));
  write_settings(saved_settings);
  ASSERT_EQ(call("ai_enterprise_set", {{"config", config_b}}), nullptr);
  EXPECT_FALSE(ai::read_key_entry(AiProvider::Enterprise));  // it was the old base's
  status = call("ai_enterprise_status");
  EXPECT_EQ(status["hasKey"], false);
  EXPECT_EQ(status["keyForOtherHost"], false);
  EXPECT_EQ(status["base"], "https://other.example.com/v1");
  EXPECT_EQ(status["defaultApiVersion"], "2024-10-21");
  expect_no_key_shown({"company-key-1234567890"});
}

TEST_F(AiSettings, AKeyIsCopiedOnlyAfterTheProgramsOwnQuestion) {
  ASSERT_EQ(call("ai_set_key", {{"key", kOpenAiKey}, {"provider", "openai"}}), nullptr);
  EXPECT_EQ(raw("ai_reveal_keys", {{"provider", "openai"}, {"copy", nullptr}}),
            R"({"held":{"current":true,"previous":false},"copied":false})");
  EXPECT_EQ(call("ai_reveal_keys", {{"provider", "openai"}, {"copy", "previous"}}),
            json("error: 沒有這把金鑰"));
  EXPECT_TRUE(call("ai_reveal_keys", {{"provider", "openai"}, {"copy", "both"}}).is_string());
  host.answer_yes = false;
  EXPECT_EQ(call("ai_reveal_keys", {{"provider", "openai"}, {"copy", "current"}})["copied"], false);
  EXPECT_TRUE(host.copied.empty());
  host.answer_yes = true;
  EXPECT_EQ(call("ai_reveal_keys", {{"provider", "openai"}, {"copy", "current"}})["copied"], true);
  ASSERT_EQ(host.copied.size(), 1u);
  EXPECT_EQ(host.copied[0].first, kOpenAiKey);
  EXPECT_EQ(host.copied[0].second, 60s);
  ASSERT_EQ(host.asked.size(), 2u);
  EXPECT_EQ(host.asked[1].title, "Tarnwright Desk:複製 AI 金鑰");
  EXPECT_NE(host.asked[1].text.find("OpenAI 的目前的金鑰(sk-p…1234)"), std::string::npos);
  EXPECT_EQ(host.asked[1].text.find(kOpenAiKey), std::string::npos);
  expect_no_key_shown({kOpenAiKey});
}

TEST_F(AiSettings, TheUsageStampReadsAsDecimalOrNull) {
  EXPECT_EQ(call("ai_usage_stamp"), nullptr);
  std::filesystem::create_directories(config / "tarnwright");
  tw::testing::write_text(config / "tarnwright/ai-usage.stamp", std::string(16, '\0'));
  EXPECT_EQ(call("ai_usage_stamp"), "0");
  tw::testing::write_text(config / "tarnwright/ai-usage.stamp", std::string(15, '\xff'));
  EXPECT_EQ(call("ai_usage_stamp"), nullptr);
}

TEST_F(AiSettings, TheGatewayBalanceKeepsItsKeyOrder) {
  ASSERT_EQ(call("ai_set_key", {{"key", "vdr-u-abcdefghijkl"}, {"provider", nullptr}}), nullptr);
  server.answer_json(200, R"({"balance":120})");
  EXPECT_EQ(raw("ai_balance"),
            R"({"credits":120.0,"usd":1.2,"minimumRequired":null,"status":null})");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer vdr-u-abcdefghijkl");
  server.answer_json(401, R"({"error":"bad key"})");
  EXPECT_EQ(call("ai_balance"), (json{{"failure", {{"kind", "unauthorized"}}}}));
}

}  // namespace
}  // namespace tw::app
