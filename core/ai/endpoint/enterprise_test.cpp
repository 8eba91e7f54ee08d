/*
 * Checks how enterprise endpoint settings become either a usable endpoint or a refusal with an
 * exact text for the user. The tests follow a setting along its path: one configuration is
 * validated, the administrator's bytes or the stored user setting are parsed into an
 * EnterpriseState, the result of the folder check decides between those two, and a change is saved
 * after a question about the host. The texts that bind a key to its base URL and the chat paths
 * come last. Tables of cases drive the larger tests, and the case name or input is printed when an
 * expectation fails.
 */
#include "core/ai/endpoint/enterprise.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/testing/temp_dir.h"
#include "base/utf8.h"
#include "core/ai/client/deployment.h"

namespace tw::ai {
namespace {

using K = EnterpriseKind;
namespace r = settings::admin_read;

// Deployment and version stay empty because this kind is described by its base URL and model
// alone. The default model "m" lets a test vary just the URL.
EnterpriseConfig compat(std::string base, std::string model = "m") {
  return {K::OpenAiCompat, std::move(base), "", "", std::move(model)};
}
// The model "x" is there to be overruled: validation is expected to put the deployment name in its
// place, so an "x" in a result would show that the typed model leaked through.
EnterpriseConfig azure(K kind, std::string deployment, std::string version = "") {
  return {kind, "https://res.openai.azure.com/", std::move(deployment), std::move(version), "x"};
}

// Surrounding spaces are trimmed, so " dep-1 " becomes "dep-1". For the Azure kind an empty
// version turns into 2024-10-21 and a -preview version is kept, while AzureV1 drops the version
// unread: "garbage" is accepted and comes back empty. Both Azure kinds report the deployment as
// the model.
TEST(ValidateEnterpriseSettings, FillsTheFieldsOfEachKind) {
  struct Case {
    EnterpriseConfig config;
    std::string deployment, api_version, model;
  } cases[] = {
      {compat("https://ai.example.com/v1/", "  gpt-x  "), "", "", "gpt-x"},
      {azure(K::Azure, " dep-1 "), "dep-1", "2024-10-21", "dep-1"},
      {azure(K::Azure, "d", "2024-10-21-preview"), "d", "2024-10-21-preview", "d"},
      {azure(K::AzureV1, "d.v1_x", "garbage"), "d.v1_x", "", "d.v1_x"},
  };
  for (const auto& c : cases) {
    // The second flag asks for private addresses and the first is off, which is why allow_private
    // must still come back false below. The next call sets both flags and gets it.
    const auto got = validate_enterprise_settings(c.config, false, true);
    // Stops the test here on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(got) << c.config.base_url << ": " << got.error().message;
    EXPECT_EQ(got->deployment, c.deployment);
    EXPECT_EQ(got->api_version, c.api_version);
    EXPECT_EQ(got->model, c.model);
    EXPECT_FALSE(got->allow_private);  // a user setting never gets it
  }
  // The base URL is normalised: the host goes to lower case, the trailing slash is dropped and the
  // explicit port 8443 stays, both in base_url and in host_port. Later comparisons with a
  // confirmed base depend on this one spelling.
  const auto e =
      validate_enterprise_settings(compat("https://AI.example.com:8443/v1/"), true, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->base_url, "https://ai.example.com:8443/v1");
  EXPECT_EQ(e->host_port, "ai.example.com:8443");
  EXPECT_TRUE(e->allow_private);
  EXPECT_TRUE(e->from_admin);
  // A base ending in "/openai" has no "/openai/" once its trailing "/" is gone.
  EXPECT_TRUE(validate_enterprise_settings(
      {K::Azure, "https://res.openai.azure.com/openai/", "d", "", ""}, false, false));
}

// The messages are compared in full, so a change of wording in the code has to be made here too. A
// blank model, one with a control character and one of 201 characters share a single text. So do a
// deployment name that starts with a dot, one of 65 characters and one that contains a slash.
TEST(ValidateEnterpriseSettings, RefusesWithTheUsersText) {
  const std::string azure_url =
      "Azure 端點只要填資源的位址,例如 https://你的資源名稱.openai.azure.com,不能含「/openai/…」";
  // The model with the control character is written as two literals because a hex escape takes in
  // every hex digit that follows: "\x01b" in one piece would be a single character, not \x01 and
  // then b.
  struct Case {
    EnterpriseConfig config;
    std::string refusal;
  } cases[] = {
      {compat("http://ai.example.com"), "端點網址必須以 https:// 開頭(不接受 http)"},
      {compat("https://ai.example.com", "   "), "請填模型名稱"},
      {compat("https://ai.example.com",
              "a\x01"
              "b"),
       "請填模型名稱"},
      {compat("https://ai.example.com", std::string(201, 'm')), "請填模型名稱"},
      {azure(K::Azure, ".hidden"), "請填 Azure 的部署名稱(英數字、- _ .)"},
      {azure(K::AzureV1, std::string(65, 'd')), "請填 Azure 的部署名稱(英數字、- _ .)"},
      {azure(K::Azure, "a/b"), "請填 Azure 的部署名稱(英數字、- _ .)"},
      {{K::Azure, "https://res.openai.azure.com/openai/deployments/d", "d", "", ""}, azure_url},
      {azure(K::Azure, "d", "2024-1-21"), "API 版本格式應為 YYYY-MM-DD 或 YYYY-MM-DD-preview"},
      {azure(K::Azure, "d", "2024-10-21-beta"),
       "API 版本格式應為 YYYY-MM-DD 或 YYYY-MM-DD-preview"},
  };
  for (const auto& c : cases) {
    // Both flags are on, so these refusals hold even for a setting with the widest permissions.
    const auto got = validate_enterprise_settings(c.config, true, true);
    ASSERT_FALSE(got) << c.refusal;
    EXPECT_EQ(got.error().message, c.refusal);
  }
}

// Once there are administrator bytes, the source is Admin whatever they contain, and a broken file
// gives a message and no endpoint instead of falling back to the user's setting. The lock is still
// honoured when the rest is refused: an unknown kind or a repeated key beside "lockProvider":true
// yields no endpoint but a locked provider. Unknown keys such as "extra" do no harm.
TEST(ParseAdminFile, TheAdministratorsFileWinsEvenWhenBroken) {
  struct Case {
    std::string name, bytes;
    bool endpoint, lock;
    // Only the start is compared, since the parser's own detail may follow. An empty string means
    // that no message at all is expected.
    std::string message_start;
  } cases[] = {
      {"base and model only", R"({"baseUrl":"https://ai.example.com/v1","model":"m"})", true, false,
       ""},
      {"two byte-order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"baseUrl\":\"https://ai.example.com\",\"model\":\"m\"}", true,
       false, ""},
      {"private with allowPrivate",
       R"({"baseUrl":"https://10.0.0.9","model":"m","allowPrivate":true})", true, false, ""},
      {"private without", R"({"baseUrl":"https://10.0.0.9","model":"m"})", false, false,
       "管理員設定檔的端點無法使用:10.0.0.9 是私人網路位址"},
      {"unknown kind with the lock",
       R"({"kind":"bedrock","baseUrl":"https://a.example.com","lockProvider":true})", false, true,
       "管理員設定檔格式不對:kind: unknown variant"},
      {"repeated key",
       R"({"baseUrl":"https://a.example.com","baseUrl":"https://b.example.com","lockProvider":true})",
       false, true, "管理員設定檔格式不對:"},
      {"missing baseUrl", R"({"model":"m"})", false, false,
       "管理員設定檔格式不對:missing field baseUrl"},
      {"wrong type", R"({"baseUrl":"https://a.example.com","allowPrivate":"yes"})", false, false,
       "管理員設定檔格式不對:allowPrivate: expected a boolean"},
      {"trailing text", R"({"baseUrl":"https://a.example.com","model":"m"} x)", false, false,
       "管理員設定檔格式不對:"},
      {"empty", "", false, false, "管理員設定檔格式不對:"},
      {"lock beside an endpoint",
       R"({"baseUrl":"https://a.example.com","model":"m","lockProvider":true,"extra":1})", true,
       true, ""},
  };
  for (const auto& c : cases) {
    // The user setting passed along names another host, so a fallback to it would show up as a
    // source other than Admin.
    const auto s = parse_admin_file(c.bytes, json{{"baseUrl", "https://user.example.com"}});
    EXPECT_EQ(s.source, EnterpriseSource::Admin) << c.name;
    EXPECT_EQ(s.endpoint.has_value(), c.endpoint) << c.name;
    // An administrator's endpoint needs no confirmation by the user: it counts as confirmed as
    // soon as it exists.
    EXPECT_EQ(s.confirmed, c.endpoint) << c.name;
    EXPECT_EQ(s.lock_provider, c.lock) << c.name;
    EXPECT_FALSE(s.warning) << c.name;
    if (c.message_start.empty())
      EXPECT_FALSE(s.message) << c.name << ": " << s.message.value_or("");
    else
      EXPECT_TRUE(s.message && s.message->starts_with(c.message_start))
          << c.name << ": " << s.message.value_or("-");
  }
  // Columns count from 1: the object takes up the first 47 characters, a space is the 48th, and
  // the stray x is reported at column 49.
  EXPECT_TRUE(parse_admin_file(R"({"baseUrl":"https://a.example.com","model":"m"} x)", {})
                  .message->ends_with(" at line 1 column 49"));
}

// With no administrator bytes the stored user setting is used. An absent setting and a JSON null
// both mean None, without a message, while an empty object counts as a setting that lacks its base
// URL. A private address is refused even if the stored JSON carries allowPrivate.
TEST(ParseAdminFile, TheUsersSettingIsPublicOnlyAndNeedsItsConfirmation) {
  const json base = {{"baseUrl", "https://ai.example.com/v1"}, {"model", "m"}};
  struct Case {
    std::string name;
    std::optional<json> stored;
    EnterpriseSource source;
    bool endpoint, confirmed;
    std::optional<std::string> message;
  } cases[] = {
      {"none", std::nullopt, EnterpriseSource::None, false, false, std::nullopt},
      {"null", json(nullptr), EnterpriseSource::None, false, false, std::nullopt},
      {"confirmed",
       json::object({{"baseUrl", "https://AI.example.com/v1/"},
                     {"model", "m"},
                     {"confirmedBase", "https://ai.example.com/v1"}}),
       EnterpriseSource::User, true, true, std::nullopt},
      {"confirmed with a slash is not",
       json::object({{"baseUrl", "https://ai.example.com/v1"},
                     {"model", "m"},
                     {"confirmedBase", "https://ai.example.com/v1/"}}),
       EnterpriseSource::User, true, false, std::nullopt},
      {"no confirmation", base, EnterpriseSource::User, true, false, std::nullopt},
      {"allowPrivate is ignored",
       json::object({{"baseUrl", "https://10.0.0.9"}, {"model", "m"}, {"allowPrivate", true}}),
       EnterpriseSource::User, false, false,
       "10.0.0.9 是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址"},
      {"no base", json::object(), EnterpriseSource::User, false, false, "請填端點網址"},
      {"wrong type", json::object({{"baseUrl", 5}}), EnterpriseSource::User, false, false,
       "儲存的企業端點設定格式不對:baseUrl: expected a string"},
      {"not an object", json::array(), EnterpriseSource::User, false, false,
       "儲存的企業端點設定格式不對:expected an object"},
  };
  for (const auto& c : cases) {
    const auto s = parse_admin_file(std::nullopt, c.stored);
    EXPECT_EQ(s.source, c.source) << c.name;
    EXPECT_EQ(s.endpoint.has_value(), c.endpoint) << c.name;
    EXPECT_EQ(s.confirmed, c.confirmed) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    // The lock belongs to the administrator's file, so no user setting may turn it on.
    EXPECT_FALSE(s.lock_provider) << c.name;
  }
}

// Each of the four results of the folder check leads to its own outcome: Missing uses the user's
// setting, Untrusted uses it with a warning, Unreadable locks the provider without an endpoint,
// and Trusted hands its bytes to the administrator's parser.
TEST(ResolveEnterpriseConfig, ByWhatTheAdministratorFileCheckFound) {
  const json user = {{"baseUrl", "https://ai.example.com"},
                     {"model", "m"},
                     {"confirmedBase", "https://ai.example.com"}};
  const auto absent = resolve_enterprise_config(r::Missing{}, user);
  EXPECT_EQ(absent.source, EnterpriseSource::User);
  EXPECT_TRUE(absent.confirmed);

  // A file in a place that others can change carries no authority, so its content is ignored and
  // the user's endpoint stays in use. The reason found by the folder check is appended to the
  // warning.
  const auto unsafe = resolve_enterprise_config(r::Untrusted{"/etc/tarnwright 可被他人修改"}, user);
  EXPECT_EQ(unsafe.source, EnterpriseSource::User);
  EXPECT_TRUE(unsafe.endpoint);
  EXPECT_EQ(unsafe.warning, "管理員檔位置權限不安全,已忽略:/etc/tarnwright 可被他人修改");

  // An existing file that cannot be read may hold a lock, so the user's setting must not step in,
  // although it is valid and confirmed here. The same text serves as message and as warning.
  const auto locked = resolve_enterprise_config(r::Unreadable{"Permission denied"}, user);
  EXPECT_EQ(locked.source, EnterpriseSource::Admin);
  EXPECT_FALSE(locked.endpoint);
  EXPECT_TRUE(locked.lock_provider);
  EXPECT_EQ(locked.message, "管理員檔存在但無法讀取,AI 已鎖定且暫不可用:Permission denied");
  EXPECT_EQ(locked.warning, locked.message);

  const auto admin = resolve_enterprise_config(
      r::Trusted{R"({"baseUrl":"https://corp.example.com","model":"m"})"}, user);
  EXPECT_EQ(admin.endpoint->base_url, "https://corp.example.com");

  // The message of a state without an endpoint becomes the error. A default state has no message
  // and gets the general text for an endpoint that is not set up, and an unconfirmed endpoint is
  // refused with its base URL named in the text.
  EXPECT_EQ(enterprise_ready(locked).error(),
            AiError::endpoint("管理員檔存在但無法讀取,AI 已鎖定且暫不可用:Permission denied"));
  EXPECT_EQ(enterprise_ready(EnterpriseState{}).error(), AiError::endpoint("尚未設定企業端點"));
  EXPECT_EQ(
      enterprise_ready(parse_admin_file(std::nullopt,
                                        json{{"baseUrl", "https://a.example.com"}, {"model", "m"}}))
          .error(),
      AiError::endpoint("尚未確認要把金鑰與檔案名稱送往 https://a.example.com"));
  EXPECT_TRUE(enterprise_ready(admin));
}

// The administrator file as the folder check finds it on disk, with real owners and modes.
TEST(ResolveEnterpriseConfig, FromRealAdministratorFiles) {
  // The files created below belong to whoever runs the test, and the trusted case needs them to
  // belong to root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a root-owned layout";
  const json user = {{"baseUrl", "https://user.example.com"},
                     {"model", "m"},
                     {"confirmedBase", "https://user.example.com"}};
  struct Case {
    std::string name;
    // Runs after a valid file with mode 0644 is in place and spoils it as the case requires. For
    // the unreadable case a folder takes the file's place, because taking away read permission
    // would not stop root from reading.
    std::function<void(const std::string& file)> arrange;
    EnterpriseSource source;
    // No value means that the state must have no endpoint.
    std::optional<std::string> base;
    bool lock, warned;
  } cases[] = {
      {"absent", [](const std::string& f) { ::unlink(f.c_str()); }, EnterpriseSource::User,
       "https://user.example.com", false, false},
      {"trusted", [](const std::string&) {}, EnterpriseSource::Admin, "https://corp.example.com",
       true, false},
      {"others may change it", [](const std::string& f) { ::chmod(f.c_str(), 0666); },
       EnterpriseSource::User, "https://user.example.com", false, true},
      {"cannot be read",
       [](const std::string& f) {
         ::unlink(f.c_str());
         ::mkdir(f.c_str(), 0755);
       },
       EnterpriseSource::Admin, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the changes made by one arrange step away from the next.
    tw::testing::TempDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const std::string folder = scratch / "tarnwright";
    ::mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/enterprise-ai.json";
    // The file sets lockProvider, so the user cases also prove that an ignored file cannot lock
    // anything, and its leading byte-order mark proves that one is accepted from disk.
    tw::testing::write_text(file,
                            "\xEF\xBB\xBF{\"baseUrl\":\"https://"
                            "corp.example.com\",\"model\":\"m\",\"lockProvider\":true}");
    ::chmod(file.c_str(), 0644);
    c.arrange(file);
    const auto state = resolve_enterprise_config(settings::check_admin_file_folder(file), user);
    EXPECT_EQ(state.source, c.source) << c.name;
    EXPECT_EQ(state.endpoint ? std::optional(state.endpoint->base_url) : std::nullopt, c.base)
        << c.name;
    EXPECT_EQ(state.lock_provider, c.lock) << c.name;
    EXPECT_EQ(state.warning.has_value(), c.warned) << c.name << ": " << state.warning.value_or("");
  }
}

// The question is about where the key will be sent, so a new model on the confirmed base is stored
// silently and a new host is asked about. The result has two layers: the outer one fails on a
// refused configuration, and the inner one is empty when the user says no.
TEST(EnterpriseSet, AsksOnlyForANewHost) {
  const SavedEnterprise stored{compat("https://ai.example.com/v1", "old"),
                               "https://ai.example.com/v1"};
  // Built from the saved form itself, so this also shows that what is written can be read back as
  // a user setting.
  const EnterpriseState user_state = parse_admin_file(std::nullopt, saved_enterprise_json(stored));
  int asked = 0;
  // Both callbacks count their calls, which lets the test tell a question that was answered with
  // no from one that was never asked.
  const auto yes = [&](const EnterpriseEndpoint&) { return ++asked, true; };
  const auto no = [&](const EnterpriseEndpoint&) { return ++asked, false; };

  // Only the model changes: stored without asking.
  auto same = enterprise_set(user_state, stored, compat("https://AI.example.com/v1/", "new"),
                             std::nullopt, no);
  // The callback passed in answers no, so a stored result is possible only if it was not
  // consulted.
  ASSERT_TRUE(same && *same);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(
      to_json_text(saved_enterprise_json((*same)->saved)),
      R"({"kind":"openai-compat","baseUrl":"https://ai.example.com/v1","deployment":"","apiVersion":"","model":"new","confirmedBase":"https://ai.example.com/v1"})");

  // Another host: asked; a no stores nothing.
  auto refused =
      enterprise_set(user_state, stored, compat("https://other.example.com"), std::nullopt, no);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(asked, 1);

  // A yes stores it; the key of the former host is to be deleted, as is one in no known form.
  const std::string old_key = format_enterprise_key("https://ai.example.com/v1", "k");
  // A key is reported for deletion when it is not bound to the new base: one for the former host,
  // or plain text without the binding. No key gives false, and so does a text bound to the new
  // host, even if its key part is empty.
  for (const auto& [key, other] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {old_key, true},
           {"plain-key", true},
           {std::nullopt, false},
           {format_enterprise_key("https://other.example.com", "k"), false},
           {"twent2|https://other.example.com|", false}}) {
    auto moved =
        enterprise_set(user_state, stored,
                       {K::Azure, "https://other.example.com", "dep", "", "ignored"}, key, yes);
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ((*moved)->key_for_other_host, other) << key.value_or("-");
    // The default version is written into the saved configuration, although the input left it
    // empty.
    EXPECT_EQ((*moved)->saved.config.api_version, "2024-10-21");
    // The typed model "ignored" is cleared, as the deployment name takes its role for this kind.
    EXPECT_EQ((*moved)->saved.config.model, "");
  }

  // The administrator's endpoint cannot be changed here, even when the file is unreadable.
  const auto locked = resolve_enterprise_config(r::Unreadable{"x"}, std::nullopt);
  EXPECT_EQ(enterprise_set(locked, stored, compat("https://a.example.com"), std::nullopt, yes)
                .error()
                .message,
            "企業端點由管理員設定,不能在這裡修改");
  EXPECT_EQ(enterprise_set(user_state, stored, compat("http://a.example.com"), std::nullopt, yes)
                .error()
                .message,
            "端點網址必須以 https:// 開頭(不接受 http)");
}

// The stored text is a marker, the base URL and the key, joined by bars. The key is everything
// after the bar that follows the expected base, so "k|with|bars" survives whole. A different
// marker, a base with an extra slash, a lost bar or an empty key all give no key.
TEST(EnterpriseKeyText, BindsTheKeyToItsBaseUrl) {
  const std::string base = "https://ai.example.com/v1";
  EXPECT_EQ(format_enterprise_key(base, "k1"), "twent2|https://ai.example.com/v1|k1");
  struct Case {
    std::string stored;
    std::optional<std::string_view> key;
  } cases[] = {
      {"twent2|https://ai.example.com/v1|k1", "k1"},
      {"twent2|https://ai.example.com/v1|k|with|bars", "k|with|bars"},
      {"twent2|https://ai.example.com/v1|", std::nullopt},
      {"twent2|https://ai.example.com/v1/|k1", std::nullopt},
      {"twent2https://ai.example.com/v1|k1", std::nullopt},
      {"twent2|https://ai.example.com/v1", std::nullopt},
      {"twent1|https://ai.example.com/v1|k1", std::nullopt},
      {"twent2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack_enterprise_key(c.stored, base), c.key) << c.stored;
}

// Outer spaces do not count: "  abcdefgh  " passes with eight characters, while "abcdefg" with
// seven is refused, as are an inner space, an equals sign and a text of 8193 characters.
TEST(EnterpriseKeyText, ChecksTheKeyBeforeItIsSaved) {
  struct Case {
    std::string key;
    // No value means that the key must pass. The refusals that name a service catch keys that
    // belong to another host; the one with a leading x and a lower-case prefix shows that the
    // prefix is found inside the text and in either case.
    std::optional<std::string> refusal;
  } cases[] = {
      {"  abcdefgh  ", std::nullopt},
      {"Az09+-./_~", std::nullopt},
      {"abcdefg", "金鑰格式不對:應為一串不含空白、引號或其他文字的英數字"},
      {"abcd=efgh", "金鑰格式不對:應為一串不含空白、引號或其他文字的英數字"},
      {"abcd efgh", "金鑰格式不對:應為一串不含空白、引號或其他文字的英數字"},
      {std::string(8193, 'a'), "金鑰格式不對:應為一串不含空白、引號或其他文字的英數字"},
      {"x" + ascii_lowered(kGatewayKeyPrefix) + "abcdefgh",
       "這看起來是 Veldra 的金鑰,不能存成企業端點的金鑰(否則會被送到別的主機)"},
      {"VDR-U-ABCDEFGHIJ", "這看起來是 Veldra 的金鑰,不能存成企業端點的金鑰(否則會被送到別的主機)"},
      {std::string(kAnthropicKeyPrefix) + "abcdefgh",
       "這看起來是 Anthropic Claude 的金鑰,不能存成企業端點的金鑰(否則會被送到別的主機)"},
  };
  for (const auto& c : cases) {
    const auto got = check_enterprise_key(c.key);
    if (c.refusal)
      EXPECT_EQ(got ? std::string("passed") : got.error().message, *c.refusal) << c.key;
    else
      EXPECT_TRUE(got) << c.key;
  }
}

// One endpoint is reused with only its kind changed, so the deployment and version are present
// throughout. They may appear in the Azure path alone; the other two kinds must leave them out.
TEST(EnterpriseChatPath, ByKind) {
  EnterpriseEndpoint e;
  e.deployment = "dep";
  e.api_version = "2024-10-21";
  e.kind = K::OpenAiCompat;
  EXPECT_EQ(enterprise_chat_path(e), "/chat/completions");
  e.kind = K::Azure;
  EXPECT_EQ(enterprise_chat_path(e),
            "/openai/deployments/dep/chat/completions?api-version=2024-10-21");
  e.kind = K::AzureV1;
  EXPECT_EQ(enterprise_chat_path(e), "/openai/v1/chat/completions");
}

}  // namespace
}  // namespace tw::ai
