// Verification-code sign-in and the code probe against a small server that asks exactly the
// question the test gives it (code_server_testing.h).
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/sftp/code_server_testing.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_session.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::CodeServer;

TEST(SshCodeSignIn, ThePasswordAnswersTheCodePromptAndTheProbeSeesIt) {
  struct Case {
    std::string prompt;
    bool code_login;  // the sign-in took the prompt for a code
    int probe;        // the probe's answer
  } cases[] = {
      {std::string(kVerificationCodePrompt), true, 1},
      {"Verification code: ", true, 0},  // a code prompt, but not the exact one
      {"Password: ", false, 0},
  };
  for (const auto& c : cases) {
    CodeServer server(c.prompt, "123456");
    ASSERT_TRUE(server.ready());
    auto key = parse_public_key_text(server.host_key_line());
    ASSERT_TRUE(key);
    SshConnectRequest r;
    r.host = "127.0.0.1";
    r.port = server.port();
    r.user = "u";
    r.known_keys = {*key};
    r.methods = {SignInMethod::with_password(SecretText("123456"))};
    auto made = ssh_connect_session(std::move(r), SshClock::now() + 10s, CancelToken());
    ASSERT_TRUE(made) << c.prompt << ": " << made.error().text;
    EXPECT_EQ((*made)->code_login(), c.code_login) << c.prompt;
    EXPECT_EQ(server.right_answers(), 1);

    int answers = server.answers();
    EXPECT_EQ(probe_code_prompt_session("127.0.0.1", server.port(), "u", {*key}, false,
                                        SshClock::now() + 5s, CancelToken()),
              c.probe)
        << c.prompt;
    // The probe looks at the question and never answers it.
    EXPECT_EQ(server.answers(), answers);
  }
}

// Answers the host-key question with "once" and a code or password question from the script.
class CodeAsker final : public AskDelegate {
 public:
  std::vector<std::string> asked;
  Result<json> ask(std::string_view kind, const json&, const CancelToken&) override {
    asked.emplace_back(kind);
    if (kind == "hostkey") return json{{"decision", "once"}};
    return json("123456");
  }
};

TEST(SshCodeSignIn, TheUserIsAskedForTheCodeWhenTheServerWantsOne) {
  struct Case {
    std::string prompt, question;
  } cases[] = {{std::string(kVerificationCodePrompt), "code"}, {"Password: ", "password"}};
  for (const auto& c : cases) {
    CodeServer server(c.prompt, "123456");
    ASSERT_TRUE(server.ready());
    tw::testing::TempDir store;
    auto o = ssh_client_defaults(store / "known_hosts", default_credentials());
    o.ssh_config_path.reset();
    o.agent_socket.reset();
    SftpProtocol protocol(std::move(o));
    CodeAsker asker;
    fs::OpContext ctx;
    ctx.asker = &asker;
    // The small server has no SFTP: a connect that got as far as starting it had signed in.
    auto signed_in = [](const Result<std::unique_ptr<fs::RemoteLink>>& r) {
      return !r && r.error().message.find("無法啟動 SFTP") != std::string::npos;
    };
    auto link = protocol.connect({"u", "127.0.0.1", server.port(), vpath::RemoteKind::Sftp}, ctx);
    EXPECT_TRUE(signed_in(link)) << (link ? "" : link.error().message);
    EXPECT_EQ(asker.asked, (std::vector<std::string>{"hostkey", c.question}));
  }
}

}  // namespace
}  // namespace tw::sftp
