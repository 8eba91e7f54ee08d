// FTP and FTPS locations as a page reaches them: through the loopback page host to the main
// program's command entry, against a real vsftpd on loopback (anonymous sign-in, so no question
// is put to the page).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/ftp/server_testing.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

using Answer = tw::testing::HostProcess::Answer;

tw::testing::TempDir& config() {
  static tw::testing::TempDir d;
  return d;
}

tw::testing::HostProcess& host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config().path()}});
  return h;
}

std::string quoted(const std::string& text) { return tw::to_json_text(tw::json(text)); }

std::vector<std::string> names_in(const Answer& listed) {
  std::vector<std::string> out;
  if (listed.status != 200) return out;
  const tw::json parsed = tw::json::parse(listed.body);
  for (const auto& e : parsed["entries"]) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(FtpThroughPageHost, ListMakeRenameAndRefuseAnUntrustedCertificate) {
  tw::ftp::testing::Vsftpd server;
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.root + "/hello.txt", "hi");
  const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port);

  auto root = host().call("list_dir", R"({"path":)" + quoted(base + "/") + "}");
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"pub", "hello.txt"}));

  ASSERT_EQ(host().call("make_dir", R"({"path":)" + quoted(base + "/pub/new") + "}").status, 200);
  auto renamed =
      host().call("rename_one", R"({"path":)" + quoted(base + "/pub/new") + R"(,"newName":"b"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(names_in(host().call("list_dir", R"({"path":)" + quoted(base + "/pub") + "}")),
            (std::vector<std::string>{"b"}));
  struct stat st {};
  EXPECT_EQ(::stat((server.root + "/pub/b").c_str(), &st), 0);

  // FTPS checks the server's self-signed certificate against the system's trust anchors.
  const std::string secure = "ftps://127.0.0.1:" + std::to_string(server.port) + "/";
  auto refused = host().call("list_dir", R"({"path":)" + quoted(secure) + "}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.body.starts_with("TLS 憑證驗證失敗:127.0.0.1:")) << refused.body;
}

}  // namespace
