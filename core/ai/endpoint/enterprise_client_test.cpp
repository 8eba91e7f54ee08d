/*
 * Tests which key and endpoint yield a client, and that the address policy stops a request before
 * it reaches a server. The first tests use a FakeResolver with fixed answers. The last starts this
 * binary again in its own network and mount namespace, where real name lookups and connections can
 * be steered through a hosts file. In both, the request count of a ScriptedProvider shows whether
 * anything was sent.
 */
#include "core/ai/endpoint/enterprise_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::ai {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProvider;

const std::vector<ChatMessage> kAsk = {{"user", "U"}};
const std::string kReply = R"({"choices":[{"message":{"content":"ok"}}]})";
constexpr const char* kKey = "ent-Key/1234+abc";

// Replaces the process-wide deployment, so it has to run before a client is built: the client
// copies its total timeouts from there. The test certificate authority lets the local server's
// certificate be accepted.
void use_test_deployment() {
  AiDeployment d;
  d.ca_file = testing::TestCertificates::get().ca;
  d.connect_timeout = 3s;
  d.total_timeout = 5s;
  d.long_total_timeout = 5s;
  set_ai_deployment_for_tests(d);
}

// Answers from a fixed table and counts the lookups. A name mapped to an empty list succeeds with
// no address, which is a different case from an unknown name.
class FakeResolver final : public Resolver {
 public:
  explicit FakeResolver(std::map<std::string, std::vector<IpAddress>> names)
      : names_(std::move(names)) {}
  Result<std::vector<IpAddress>> resolve(const std::string& host,
                                         const CancelToken&) const override {
    ++calls;
    const auto it = names_.find(host);
    if (it == names_.end())
      return fail("failed to lookup address information: Name or service not known");
    return it->second;
  }
  // Mutable because resolve is const, and atomic so that lookups from another thread are counted
  // correctly.
  mutable std::atomic<int> calls{0};

 private:
  std::map<std::string, std::vector<IpAddress>> names_;
};

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress out;
  out.bytes = {a, b, c, d};
  return out;
}

// Gives `base` as its own confirmation, so the state is confirmed only if `base` is already in
// normalised form.
EnterpriseState user_state(const std::string& base, const std::string& model = "m") {
  return parse_admin_file(std::nullopt,
                          json{{"baseUrl", base}, {"model", model}, {"confirmedBase", base}});
}

TEST(EnterpriseClient, TheKeyMustBelongToTheEndpointsBaseUrl) {
  use_test_deployment();
  const auto resolver =
      std::make_shared<FakeResolver>(std::map<std::string, std::vector<IpAddress>>{});
  const EnterpriseState state = user_state("https://ai.example.com/v1");
  const std::string base = state.endpoint->base_url;
  EXPECT_EQ(enterprise_client(state, std::nullopt, resolver).error(),
            AiError::no_key(AiProvider::Enterprise));
  // A key stored for another base URL gives the same error as no key at all.
  EXPECT_EQ(
      enterprise_client(state, format_enterprise_key("https://old.example.com/v1", kKey), resolver)
          .error(),
      AiError::no_key(AiProvider::Enterprise));
  auto client = enterprise_client(state, format_enterprise_key(base, kKey), resolver);
  ASSERT_TRUE(client) << ai_error_text(client.error());
  EXPECT_EQ(client->provider, AiProvider::Enterprise);
  EXPECT_FALSE(client->gateway);
  EXPECT_EQ(client->base, base);
  EXPECT_EQ(std::string_view(client->key.reveal()), kKey);
  EXPECT_EQ(client->enterprise->chat_path, "/chat/completions");
  EXPECT_EQ(resolver->calls, 0);  // nothing is looked up before a request

  // Without "confirmedBase" the endpoint is valid but not confirmed, so a fitting key does not
  // help: the endpoint error comes before the key is looked at.
  const auto unconfirmed =
      parse_admin_file(std::nullopt, json{{"baseUrl", "https://ai.example.com"}, {"model", "m"}});
  EXPECT_EQ(enterprise_client(unconfirmed, format_enterprise_key("https://ai.example.com", kKey),
                              resolver)
                .error()
                .kind,
            AiErrorKind::Endpoint);
  // From here on, validated endpoints are altered and opened directly, which exercises the second
  // check in open_enterprise_endpoint.
  EnterpriseEndpoint with_user = *state.endpoint;
  with_user.base_url = "https://u:p@ai.example.com";
  EXPECT_EQ(open_enterprise_endpoint(with_user, SecretText(std::string(kKey)), resolver).error(),
            AiError::endpoint("端點網址不正確"));
  // The exact error shows that this URL gets through parsing and the host check and stops at the
  // case-sensitive scheme test.
  EnterpriseEndpoint upper = *state.endpoint;
  upper.base_url = "HTTPS://ai.example.com";
  EXPECT_EQ(open_enterprise_endpoint(upper, SecretText(std::string(kKey)), resolver).error(),
            AiError::endpoint("端點網址必須是 https"));
  // The host is an address literal, so it is refused while opening, without any lookup.
  EnterpriseEndpoint loopback = *state.endpoint;
  loopback.base_url = "https://127.0.0.1:8443";
  EXPECT_EQ(
      open_enterprise_endpoint(loopback, SecretText(std::string(kKey)), resolver).error().kind,
      AiErrorKind::Endpoint);
}

// Building the client succeeds for each host, because names are resolved only on a request. The
// server has an answer ready, so a request that slipped through would succeed and be counted.
TEST(EnterpriseClient, ARefusedResolutionSendsNothing) {
  use_test_deployment();
  ScriptedProvider server;
  ASSERT_TRUE(server.ok());
  server.answer_json(200, kReply);
  // The first name has a public address before a private one: a single private address must refuse
  // the name, not merely be skipped in favour of the other.
  const auto resolver =
      std::make_shared<FakeResolver>(std::map<std::string, std::vector<IpAddress>>{
          {"private.example.test", {v4(11, 22, 33, 44), v4(10, 9, 8, 7)}},
          {"nowhere.example.test", {}}});
  struct Case {
    std::string host, detail;
  } cases[] = {
      {"private.example.test",
       "private.example.test 解析到 10.9.8.7 "
       "是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址(連線前檢查)"},
      {"nowhere.example.test", "找不到 nowhere.example.test 的位址"},
      {"unknown.example.test", "failed to lookup address information: Name or service not known"},
  };
  for (const auto& c : cases) {
    // State and key are made anew for each host, as a key is bound to the base URL that contains
    // it.
    const EnterpriseState state = user_state(server.root_at(c.host));
    auto client =
        enterprise_client(state, format_enterprise_key(state.endpoint->base_url, kKey), resolver);
    ASSERT_TRUE(client);
    const auto got = chat_complete(*client, "m", kAsk, {}, 100, 0.2f, false, {});
    ASSERT_FALSE(got) << c.host;
    EXPECT_EQ(got.error(), AiError::network(c.detail)) << c.host;
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// The policy with the system's resolver and real connections: run in a network and mount
// namespace of its own (root only), where lo carries a public-class and a private address and a
// scratch hosts file names them.
constexpr const char* kInNamespace = "TW_AI_ENDPOINT_NAMESPACE_CHILD";

// Runs twice: the parent starts this binary under unshare and judges its result, and the child,
// recognised by the environment variable, does the actual checks. The variable's value also tells
// the child where the hosts file is.
TEST(EnterpriseNamespace, ThePolicyHoldsAtEveryConnection) {
  if (!getenv(kInNamespace)) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    tw::testing::TempDir dir;
    const std::string hosts = dir / "hosts";
    // The file must exist before the shell can bind it over /etc/hosts.
    tw::testing::write_text(hosts, "");
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one provide it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The addresses and the mount exist only inside the new namespaces, so the machine's own are
    // untouched. exec makes the exit status that of the test binary, and the filter limits it to
    // this test.
    const std::string script =
        "ip link set lo up && ip addr add 11.22.33.44/32 dev lo && ip addr add 10.9.8.7/32 dev lo "
        "&& mount --bind '" +
        hosts + "' /etc/hosts && exec '" + std::string(self) +
        "' --gtest_filter=EnterpriseNamespace.*";
    tw::testing::Child child(
        "/usr/bin/unshare", {"-n", "-m", "--", "/bin/sh", "-c", script},
        tw::testing::environment_with({{kInNamespace, hosts},
                                       {"https_proxy", "http://11.22.33.44:9"},
                                       {"HTTPS_PROXY", "http://11.22.33.44:9"},
                                       {"all_proxy", "http://11.22.33.44:9"}}));
    const auto rc = child.wait(120s);
    EXPECT_EQ(rc.value_or(-1), 0) << child.output();
    // A zero exit status alone would also come from a run in which the test was skipped or not
    // matched, so the output must report one passed test.
    EXPECT_NE(child.output().find("[  PASSED  ] 1 test"), std::string::npos) << child.output();
    return;
  }
  const std::string hosts = getenv(kInNamespace);
  // The bind mount follows the file itself, so text written into it appears at /etc/hosts;
  // replacing the file by a rename would not.
  tw::testing::write_text(hosts,
                          "11.22.33.44 public.example.test turns.example.test\n"
                          "10.9.8.7 private.example.test\n");
  use_test_deployment();
  // A proxy that the environment names: it must see nothing.
  const int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(9);
  at.sin_addr.s_addr = htonl(0x0B16212C);
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(proxy, 4), 0);

  // Listens on all addresses, so the private one reaches it too. A request missing from the count
  // was therefore stopped by the policy and not by an unreachable server.
  ScriptedProvider server("0.0.0.0");
  ASSERT_TRUE(server.ok());
  server.answer_json(200, kReply);
  const auto system = std::make_shared<SystemResolver>();
  const auto ask = [&](const EnterpriseEndpoint& e) {
    auto client = open_enterprise_endpoint(e, SecretText(std::string(kKey)), system);
    EXPECT_TRUE(client);
    return chat_complete(*client, "m", kAsk, {}, 100, 0.2f, false, {});
  };
  // `admin` sets both from_admin and allow_private, the one combination that permits private
  // addresses.
  const auto endpoint = [&](const std::string& host, bool admin) {
    auto e = validate_enterprise_settings(
        {EnterpriseKind::OpenAiCompat, server.root_at(host), "", "", "m"}, admin, admin);
    EXPECT_TRUE(e) << host;
    return *e;
  };

  const auto pub = ask(endpoint("public.example.test", false));
  EXPECT_TRUE(pub) << ai_error_text(pub.error());
  EXPECT_EQ(server.requests().size(), 1u);

  // Opening works and the request fails as a network error, with the count still at 1.
  const auto priv = ask(endpoint("private.example.test", false));
  ASSERT_FALSE(priv);
  EXPECT_EQ(priv.error().kind, AiErrorKind::Network);
  EXPECT_TRUE(priv.error().detail.ends_with("(連線前檢查)")) << priv.error().detail;
  EXPECT_EQ(server.requests().size(), 1u);

  // The same name and address as before; only the administrator's allowance differs, and now the
  // request arrives.
  const auto allowed = ask(endpoint("private.example.test", true));
  EXPECT_TRUE(allowed) << ai_error_text(allowed.error());
  EXPECT_EQ(server.requests().size(), 2u);

  // Checked and built while the name is public; the record turns private before the request.
  const EnterpriseEndpoint turns = endpoint("turns.example.test", false);
  // The client must exist before the hosts file changes: this shows that the check made on a
  // request counts, not a result from when the client was built.
  auto client = open_enterprise_endpoint(turns, SecretText(std::string(kKey)), system);
  ASSERT_TRUE(client);
  tw::testing::write_text(hosts,
                          "11.22.33.44 public.example.test\n"
                          "10.9.8.7 private.example.test turns.example.test\n");
  const auto turned = chat_complete(*client, "m", kAsk, {}, 100, 0.2f, false, {});
  ASSERT_FALSE(turned);
  // Position 0 means the message begins with this text, so it was the new private address that was
  // refused.
  EXPECT_EQ(turned.error().detail.find("turns.example.test 解析到 10.9.8.7"), 0u)
      << turned.error().detail;
  EXPECT_EQ(server.requests().size(), 2u);

  // The socket does not block: a connection made earlier would be waiting in the queue and be
  // returned, and with none accept gives -1 at once.
  const int seen = ::accept(proxy, nullptr, nullptr);
  EXPECT_LT(seen, 0) << "the proxy saw a connection";
  ::close(proxy);
}

}  // namespace
}  // namespace tw::ai
