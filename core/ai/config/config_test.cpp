/*
 * Checks the configuration rules in two ways. The first three tests run tables of cases through
 * model_in_force, ai_config_from and build_ai_target, with settings and administrator files given
 * as values. The ConfigInForce tests go through the real reading path: settings.json under a
 * temporary XDG_CONFIG_HOME, keys in a test keyring, and chat requests over HTTPS to a scripted
 * server on loopback. The usage stamp is written on another thread, so checks that expect it poll,
 * and checks that expect none wait a short while before looking.
 */
#include "core/ai/config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/config/key_entries.h"
#include "core/ai/config/usage_stamp.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::ai {
namespace {

using namespace std::chrono_literals;
using P = AiProvider;
namespace r = settings::admin_read;

std::optional<json> parsed(const char* text) { return json::parse(text); }

// Rows differ in which step of the search decides. With {"openai":5} as the default, the number is
// no model id, the search stops, and the result is the catalogue's gpt-6-luna although aiModel
// names a valid model. An entry for another provider does not stop it: with only an openai
// default, Anthropic still takes aiModel.
TEST(ModelInForce, RequestThenPerProviderDefaultThenOneChoiceThenCatalogue) {
  struct Case {
    const char* what;
    P provider;
    std::optional<std::string_view> requested;
    std::optional<json> settings;
    std::string model;
  } cases[] = {
      {"no settings at all", P::Veldra, std::nullopt, std::nullopt, "anthropic/claude-haiku-5.5"},
      {"a requested id of the catalogue wins", P::OpenAi, "gpt-6.1-terra",
       parsed(R"({"aiModelDefaults":{"openai":"gpt-6-luna"}})"), "gpt-6.1-terra"},
      {"another provider's id is ignored", P::OpenAi, "deepseek-v4-pro",
       parsed(R"({"aiModel":"gpt-6.1-terra"})"), "gpt-6.1-terra"},
      {"a per-provider default", P::DeepSeek, std::nullopt,
       parsed(R"({"aiModelDefaults":{"deepseek":"deepseek-v4-pro"},"aiModel":"deepseek-flash"})"),
       "deepseek-v4-pro"},
      {"an unusable per-provider entry hides aiModel", P::OpenAi, std::nullopt,
       parsed(R"({"aiModelDefaults":{"openai":5},"aiModel":"gpt-6.1-terra"})"), "gpt-6-luna"},
      {"a per-provider id outside the catalogue", P::OpenAi, std::nullopt,
       parsed(R"({"aiModelDefaults":{"openai":"gpt-0"},"aiModel":"gpt-6.1-terra"})"),
       "gpt-6-luna"},
      {"no entry for the provider: aiModel", P::Anthropic, std::nullopt,
       parsed(R"({"aiModelDefaults":{"openai":"gpt-6.1-terra"},"aiModel":"claude-sonnet-5-5"})"),
       "claude-sonnet-5-5"},
      {"aiModel outside the catalogue", P::Anthropic, std::nullopt,
       parsed(R"({"aiModel":"gpt-6.1-terra"})"), "claude-haiku-5-5"},
      {"settings not an object", P::DeepSeek, std::nullopt, parsed("[1]"), "deepseek-flash"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_in_force(c.provider, c.requested, c.settings), c.model) << c.what;
}

// The lock and the unreadable file both have to beat a valid choice of openai, so those rows set
// one. An administrator file without lockProvider leaves the user's deepseek in force.
TEST(AiConfigFrom, ProviderFromSettingsUnlessTheAdministratorLocksIt) {
  const std::string admin_lock =
      R"({"baseUrl":"https://corp.example.com/v1","model":"m","lockProvider":true})";
  struct Case {
    const char* what;
    std::optional<json> settings;
    settings::AdminFileRead admin;
    P provider;
  } cases[] = {
      {"no settings.json", std::nullopt, r::Missing{}, P::Veldra},
      {"a chosen provider", parsed(R"({"aiProvider":"openai"})"), r::Missing{}, P::OpenAi},
      {"not text", parsed(R"({"aiProvider":1})"), r::Missing{}, P::Veldra},
      {"an unknown id", parsed(R"({"aiProvider":"OpenAI"})"), r::Missing{}, P::Veldra},
      {"the administrator locks", parsed(R"({"aiProvider":"openai"})"), r::Trusted{admin_lock},
       P::Enterprise},
      {"an administrator file without lock", parsed(R"({"aiProvider":"deepseek"})"),
       r::Trusted{R"({"baseUrl":"https://corp.example.com/v1","model":"m"})"}, P::DeepSeek},
      {"an unreadable administrator file", parsed(R"({"aiProvider":"openai"})"),
       r::Unreadable{"denied"}, P::Enterprise},
  };
  for (const auto& c : cases) {
    const AiConfig got = ai_config_from(c.settings, c.admin);
    EXPECT_EQ(got.provider, c.provider) << c.what;
  }
  // With no user settings at all, the endpoint can only come from the administrator file.
  const AiConfig locked = ai_config_from(std::nullopt, r::Trusted{admin_lock});
  ASSERT_TRUE(locked.enterprise.endpoint);
  EXPECT_EQ(locked.enterprise.endpoint->base_url, "https://corp.example.com/v1");
}

// No endpoint is passed for the built-in providers. A model the provider does not know falls back
// to its default: "nope" gives claude-haiku-5-5, and "other" gives deepseek-flash, which also
// turns web search off.
TEST(BuildAiTarget, HostsModelsAndWebSearch) {
  struct Case {
    P provider;
    std::optional<std::string_view> model;
    std::string resolved;
    bool web_search;
  } cases[] = {
      {P::Veldra, std::nullopt, "anthropic/claude-haiku-5.5", false},
      {P::OpenAi, "gpt-6.1-terra", "gpt-6.1-terra", true},
      {P::Anthropic, "nope", "claude-haiku-5-5", true},
      {P::DeepSeek, "deepseek-v4-pro", "deepseek-v4-pro", true},
      {P::DeepSeek, "deepseek-flash", "deepseek-flash", false},
      {P::DeepSeek, "other", "deepseek-flash", false},
  };
  for (const auto& c : cases) {
    const DocumentTarget t = build_ai_target(c.provider, std::nullopt, c.model);
    EXPECT_EQ(t.provider, provider_id(c.provider));
    EXPECT_EQ(t.model, c.resolved);
    EXPECT_EQ(t.web_search, c.web_search) << c.resolved;
    EXPECT_EQ(t.host, provider_base_url(c.provider));
    EXPECT_EQ(t.base, provider_api_root(c.provider));
    EXPECT_EQ(t.route, "");
  }
  // Comparing the whole dump pins the JSON names and their order too, and shows that the model "x"
  // is dropped when there is no endpoint.
  EXPECT_EQ(record_json(build_ai_target(P::Enterprise, std::nullopt, "x")).dump(),
            R"({"provider":"enterprise","host":"","base":"","route":"","model":"",)"
            R"("textBytes":980000,"questionBytes":4096,"webSearch":false})");
  const auto endpoint = validate_enterprise_settings(
      {EnterpriseKind::Azure, "https://res.openai.azure.com", "dep", "", ""}, false, false);
  ASSERT_TRUE(endpoint);
  const DocumentTarget t = build_ai_target(P::Enterprise, *endpoint, "ignored");
  EXPECT_EQ(t.host, "res.openai.azure.com");
  EXPECT_EQ(t.base, "https://res.openai.azure.com");
  EXPECT_EQ(t.route, enterprise_chat_path(*endpoint));
  EXPECT_EQ(t.model, "dep");
  EXPECT_FALSE(t.web_search);
}

// The keys in a throw-away keyring, settings.json in a scratch data folder, the built-in
// providers pointed at the scripted provider.
class ConfigInForce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    ASSERT_TRUE(server.ok());
    // Only after server.ok(), since the roots contain the port the server got. The 3 s and 4 s are
    // the normal and the long total limit.
    set_ai_deployment_for_tests(testing::loopback_deployment(server, 3s, 4s));
    // The keyring is shared between tests, so a key left by an earlier one would break those that
    // expect none. The result is ignored because an entry may simply not exist.
    for (P p : kAllProviders) (void)key_store()->remove(key_entry_name(p));
  }
  // The deployment outlives the fixture, while the server's port goes away with it.
  void TearDown() override { set_ai_deployment_for_tests(shipped_deployment()); }
  void store(P provider, std::string secret) {
    ASSERT_TRUE(key_store()->set(key_entry_name(provider), SecretText(std::move(secret))));
  }
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(config / "tarnwright");
    tw::testing::write_text(config / "tarnwright/settings.json", text);
  }
  std::string stamp_file() const { return config / "tarnwright/ai-usage.stamp"; }
  // The stamp is written on the blocking pool; waits a little for it.
  bool stamp_appears() const {
    // At most 200 waits of 10 ms, so about 2 s.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(stamp_file())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared before home, whose initializer takes its path. Members are destroyed in reverse, so
  // home goes before the folder it points at.
  tw::testing::TempDir config;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::ScriptedProvider server;
};

TEST_F(ConfigInForce, NoKeyNamesTheProviderAndWritesNoStamp) {
  const std::pair<P, std::string> cases[] = {{P::Veldra, "尚未設定 Veldra 金鑰"},
                                             {P::OpenAi, "尚未設定 OpenAI 金鑰"},
                                             {P::Anthropic, "尚未設定 Anthropic Claude 金鑰"},
                                             {P::DeepSeek, "尚未設定 DeepSeek 金鑰"}};
  for (const auto& [provider, text] : cases) {
    const auto got = ai_client_for(provider, load_enterprise_config());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, AiErrorKind::NoKey);
    EXPECT_EQ(ai_error_text(got.error()), text);
  }
  store(P::OpenAi, " \n");  // blank counts as none
  EXPECT_FALSE(ai_client_for(P::OpenAi, load_enterprise_config()));
  // Gives a stamp written by mistake on the pool time to show up; checking at once could pass even
  // then.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(stamp_file()));
}

TEST_F(ConfigInForce, EveryFinishedGatewayRequestRewritesTheStampOthersDoNot) {
  const std::vector<ChatMessage> messages = {{"user", "U"}};
  const std::string reply = R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})";
  store(P::OpenAi, "sk-openai-key");
  auto openai = ai_client_for(P::OpenAi, load_enterprise_config());
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->base, server.root("/v1"));
  server.answer_json(200, reply);
  ASSERT_TRUE(chat_complete(*openai, "m", messages, {}, 50, 0, false, {}));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(stamp_file()));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-openai-key");

  store(P::Veldra, "vdr-u-gateway");
  auto gateway = ai_client_for(P::Veldra, load_enterprise_config());
  ASSERT_TRUE(gateway);
  const auto before = usage_stamp_now();
  ASSERT_TRUE(chat_complete(*gateway, "m", messages, {}, 50, 0, false, {}));
  ASSERT_TRUE(stamp_appears());
  // The file can be there before its text can be read, so this polls again for up to about 1 s.
  for (int i = 0; i < 100 && !read_usage_stamp(); ++i) std::this_thread::sleep_for(10ms);
  const auto first = read_usage_stamp();
  ASSERT_TRUE(first);
  // The stamp's first 18 characters count in steps ten times as coarse as usage_stamp_now, hence
  // the division. Rounding down keeps the comparison true when both fall within the same step.
  EXPECT_GE(std::stoull(first->substr(0, 18)), static_cast<unsigned long long>(before / 10));
  // A failed request counts too.
  std::filesystem::remove(stamp_file());
  // The old stamp is gone, so a file that appears now comes from this failed request.
  server.answer_json(500, "down");
  EXPECT_FALSE(chat_complete(*gateway, "m", messages, {}, 50, 0, false, {}));
  EXPECT_TRUE(stamp_appears());
}

TEST_F(ConfigInForce, TheEnterpriseKeyCountsOnlyForTheEndpointInForce) {
  const std::string base = "https://ai.example.com/v1";
  write_settings(R"({"aiProvider":"enterprise","aiEnterprise":{"kind":"openai-compat",)"
                 R"("baseUrl":"https://ai.example.com/v1","model":"m",)"
                 R"("confirmedBase":"https://ai.example.com/v1"}})");
  EXPECT_EQ(ai_config_in_force().provider, P::Enterprise);
  EXPECT_EQ(provider_host(P::Enterprise), "ai.example.com");
  // A key is there, but bound to another address than the endpoint in force, so it must count as
  // none.
  store(P::Enterprise, format_enterprise_key("https://other.example.com/v1", "k-other"));
  EXPECT_FALSE(load_provider_key(P::Enterprise));
  // ai_client_for does not go through load_provider_key for this provider; it hands the packed
  // entry to enterprise_client, so the refusal is checked on that path too.
  const auto refused = ai_client_for(P::Enterprise, load_enterprise_config());
  ASSERT_FALSE(refused);
  EXPECT_EQ(ai_error_text(refused.error()), "尚未設定 企業 / 自訂端點 金鑰");
  store(P::Enterprise, format_enterprise_key(base, "k-right"));
  const auto key = load_provider_key(P::Enterprise);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(key->reveal()), "k-right");
  // Read afresh: the setting gone, so is the key's endpoint.
  write_settings("{}");
  // The entry is still in the keyring; without an endpoint load_provider_key returns before
  // reading it.
  EXPECT_FALSE(load_provider_key(P::Enterprise));
  EXPECT_EQ(provider_host(P::Enterprise), "");
  EXPECT_EQ(ai_config_in_force().provider, P::Veldra);
}

}  // namespace
}  // namespace tw::ai
