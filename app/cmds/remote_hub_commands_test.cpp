/*
 * Drives the commands for saved remote connections through a command entry, sending JSON bodies
 * and checking the replies as a page would see them. A profile built by one helper is saved with
 * its secret, then looked at through status, URL and listing commands, and in some tests used to
 * sign in to a server on loopback. The checks also go behind the commands: into the keyring by
 * connection id, into the files under the data folder, and into the events recorded by the host,
 * where a name ending in "-prompt" means a question was put to the page. Tests that need a real
 * SSH server use a derived fixture, which records the server's host key before SFTP is installed
 * on the entry.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/cmds/job_guards.h"
#include "app/cmds/remote_commands.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "core/dav/server_testing.h"
#include "core/ftp/server_testing.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/sshd_fixture_testing.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using platform::testing::SecretServiceFixture;

// Fills in a complete profile, so a test changes just the keys it is about, such as "proto" or
// "certPin". An empty id asks the save to choose one. The 16-bit port can carry the refused value
// 0 but nothing above 65535.
json sftp_conn(std::string id, std::uint16_t port, std::string user,
               std::string auth = "password") {
  return json{
      {"id", std::move(id)}, {"name", "Box"},     {"proto", "sftp"},         {"host", "127.0.0.1"},
      {"port", port},        {"user", user},      {"auth", std::move(auth)}, {"keyPath", nullptr},
      {"startDir", ""},      {"color", ""},       {"env", nullptr},          {"allowPlain", false},
      {"encoding", ""},      {"certPin", nullptr}};
}

// Tests reach the keyring directly as well as through the commands, so a secret can be checked
// where it is stored and not just by what a reply claims.
class RemoteHubCommands : public testing::JobCommandTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // keyring.
  void SetUp() override { ASSERT_TRUE(SecretServiceFixture::shared().ready()); }
  json call(const std::string& command, const json& body) { return call_on(entry_, command, body); }
  // Folds both outcomes into one JSON value: the parsed body on status 200, otherwise a string
  // made of "error: " and the raw body. A command that answers an object has therefore failed when
  // the result is a string. remotes_url answers a string on success too, so its result has to be
  // compared in full.
  static json call_on(GatedEntry& entry, const std::string& command, const json& body) {
    const auto wire = testing::call_entry(entry, command, to_json_text(body));
    return wire.status == 200 ? json::parse(wire.body) : json("error: " + wire.body);
  }
  // Every file under the data folder that holds `text`.
  std::vector<std::string> files_holding(const std::string& text) const {
    // Reads each regular file whole and looks for the text byte for byte, so a verbatim copy is
    // found wherever it sits in a file. The folder must exist, because the iterator throws when it
    // cannot open its root.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(config_.path()))
      if (e.is_regular_file() && tw::testing::read_text(e.path()).find(text) != std::string::npos)
        out.push_back(e.path());
    return out;
  }
  // Lookups go by connection id and give nullopt when there is no entry, which differs from an
  // entry holding an empty string.
  SecretServiceFixture& keyring_ = SecretServiceFixture::shared();
};

TEST_F(RemoteHubCommands, SaveListDeleteKeepSecretsInTheKeyringOnly) {
  const std::string secret = "s3cret-in-keyring";
  // The empty id makes the save create one. The reply carries it with 16 characters, and the same
  // id is the key of the secret in the keyring.
  json saved = call("remotes_save", {{"conn", sftp_conn("", 2222, "ann")}, {"secret", secret}});
  ASSERT_TRUE(saved.is_object()) << saved;
  const std::string id = saved["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(saved["hasSecret"], true);
  EXPECT_EQ(keyring_.lookup(id), secret);

  json list = call("remotes_list", json::object());
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["name"], "Box");
  EXPECT_EQ(list[0]["hasSecret"], true);
  // The list tells the page that a secret exists through hasSecret, without handing out its value.
  EXPECT_FALSE(list[0].contains("secret"));
  EXPECT_EQ(call("remotes_url", {{"id", id}}), "sftp://ann@127.0.0.1:2222/");
  // The label puts the host in brackets followed by the port, the known_hosts notation for a port
  // other than 22.
  EXPECT_EQ(call("hostkey_label", {{"id", id}}), "[127.0.0.1]:2222");

  // null keeps the stored secret; a changed profile replaces the entry; "" clears the secret.
  json changed = sftp_conn(id, 2222, "ann");
  // The id stays the same, so the list keeps its single entry while the URL's path goes from "/"
  // to "/srv".
  changed["startDir"] = "/srv";
  EXPECT_EQ(call("remotes_save", {{"conn", changed}, {"secret", nullptr}})["hasSecret"], true);
  EXPECT_EQ(call("remotes_url", {{"id", id}}), "sftp://ann@127.0.0.1:2222/srv");
  EXPECT_EQ(call("remotes_list", json::object()).size(), 1u);
  EXPECT_EQ(call("remotes_save", {{"conn", changed}, {"secret", ""}})["hasSecret"], false);
  EXPECT_EQ(keyring_.lookup(id), std::nullopt);
  // The secret is stored again for the checks that follow: the file search has to run while a
  // secret is in store, and the delete further down needs a keyring entry to remove.
  ASSERT_TRUE(call("remotes_save", {{"conn", changed}, {"secret", secret}}).is_object());
  // The streamed part is evaluated only when the expectation fails, so index 0 is not touched
  // while the list is empty.
  EXPECT_TRUE(files_holding(secret).empty()) << files_holding(secret)[0];

  // A profile the check refuses is not stored, and neither is its secret.
  json bad = sftp_conn("", 0, "ann");
  // Port 0 fits the 16-bit type but lies below the accepted range of 1 to 65535.
  EXPECT_EQ(call("remotes_save", {{"conn", bad}, {"secret", "x"}}), "error: 連接埠需為 1–65535");
  bad = sftp_conn("bad/id", 22, "ann");
  EXPECT_EQ(call("remotes_save", {{"conn", bad}, {"secret", "x"}}), "error: 連線識別碼格式不正確");
  // The one entry is the valid profile from before, so the two refused saves added nothing.
  EXPECT_EQ(call("remotes_list", json::object()).size(), 1u);

  EXPECT_EQ(call("remotes_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(call("remotes_list", json::object()), json::array());
  EXPECT_EQ(keyring_.lookup(id), std::nullopt);
  // The id is still well formed but no longer names a connection, so the answer is "not found". An
  // id with a space, as below, is refused for its format instead.
  for (const char* command : {"remotes_url", "hostkey_label"})
    EXPECT_EQ(call(command, {{"id", id}}), "error: 找不到這筆連線(可能已被刪除)") << command;
  EXPECT_EQ(call("remotes_delete", {{"id", "a b"}}), "error: 連線識別碼格式不正確");
}

TEST_F(RemoteHubCommands, StatusAsksForWhatASavedConnectionLacks) {
  // The connections differ in port or user, so a path can be matched to exactly one of them by
  // protocol, user, host and port.
  json agent = sftp_conn("agentconn", 2201, "ann", "agent");
  json code = sftp_conn("codeconn", 2202, "ann");
  // With codeLogin set, a code has to be typed, so the status asks although the profile was saved
  // like the others.
  code["codeLogin"] = true;
  ASSERT_TRUE(call("remotes_save", {{"conn", sftp_conn("nosecret", 2200, "ann")}, {"secret", ""}})
                  .is_object());
  ASSERT_TRUE(
      call("remotes_save", {{"conn", sftp_conn("withsecret", 2203, "ann")}, {"secret", "pw"}})
          .is_object());
  ASSERT_TRUE(call("remotes_save", {{"conn", agent}, {"secret", nullptr}}).is_object());
  ASSERT_TRUE(call("remotes_save", {{"conn", code}, {"secret", nullptr}}).is_object());
  // FTP: a named user without a stored password is asked for it; anonymous FTP never is.
  for (const auto& [id, user] : {std::pair{"ftpnamed", "ann"}, std::pair{"ftpanon", "anonymous"}}) {
    // Both FTP entries share host and port 2121 and differ in the user alone, so telling them
    // apart below depends on the user being part of the match.
    json ftp = sftp_conn(id, 2121, user);
    ftp["proto"] = "ftp";
    ftp["allowPlain"] = true;
    ASSERT_TRUE(call("remotes_save", {{"conn", ftp}, {"secret", ""}}).is_object()) << id;
  }
  // saved_id is JSON so that null can stand in the table. The saved entry's id is compared just
  // for the rows that name one; protocol, host and needsAuth are compared for every row.
  struct Case {
    std::string path;
    json saved_id;
    bool needs_auth;
  };
  const Case cases[] = {
      {"sftp://ann@127.0.0.1:2299/x", nullptr, false},  // no saved connection: the connect asks
      {"sftp://127.0.0.1:2200/", nullptr, false},       // no user: no saved connection
      {"sftp://ann@127.0.0.1:2200/x", "nosecret", true},
      {"sftp://ann@127.0.0.1:2203/", "withsecret", false},
      {"sftp://ann@127.0.0.1:2201/", "agentconn", false},
      {"sftp://ann@127.0.0.1:2202/", "codeconn", true},
      {"ftp://ann@127.0.0.1:2121/", "ftpnamed", true},
      {"ftp://anonymous@127.0.0.1:2121/pub", "ftpanon", false},
  };
  for (const auto& c : cases) {
    json status = call("remote_status", {{"path", c.path}});
    ASSERT_TRUE(status.is_object()) << c.path << status;
    EXPECT_EQ(status["needsAuth"], c.needs_auth) << c.path;
    EXPECT_EQ(c.saved_id.is_null() ? json(nullptr) : status["saved"]["id"], c.saved_id) << c.path;
    EXPECT_EQ(status["proto"], c.path.substr(0, c.path.find(':')));
    EXPECT_EQ(status["host"], "127.0.0.1");
  }
  // The connection saved without a secret is looked at more closely: the saved entry reports how
  // it signs in and that the password is absent, which is why needsAuth was true.
  json status = call("remote_status", {{"path", "sftp://ann@127.0.0.1:2200/x"}});
  EXPECT_EQ(status["saved"]["auth"], "password");
  EXPECT_EQ(status["saved"]["hasSecret"], false);
  EXPECT_EQ(status["user"], "ann");
  EXPECT_EQ(status["port"], 2200);
  // The keys go out in the order the pages have always read them, the saved entry's too.
  EXPECT_EQ(
      testing::call_entry(entry_, "remote_status", R"({"path":"sftp://ann@127.0.0.1:2200/x"})")
          .body,
      R"({"proto":"sftp","host":"127.0.0.1","port":2200,"user":"ann",)"
      R"("path":"sftp://ann@127.0.0.1:2200/x","saved":{"id":"nosecret","name":"Box",)"
      R"("proto":"sftp","host":"127.0.0.1","port":2200,"user":"ann","auth":"password",)"
      R"("keyPath":null,"startDir":"","color":"","env":null,"allowPlain":false,)"
      R"("encoding":"","certPin":null,"codeLogin":false,"hasSecret":false},)"
      R"("needsAuth":true})");

  // Once the session is given the secret (or code), the program holds it for this run.
  for (const char* path : {"sftp://ann@127.0.0.1:2200/x", "sftp://ann@127.0.0.1:2202/"}) {
    // These two paths had needsAuth true in the table above. Since save is false, the reply has no
    // connection name to give, and the change shows in the next status alone.
    EXPECT_EQ(call("remote_session_auth", {{"path", path},
                                           {"auth", "password"},
                                           {"secret", "typed"},
                                           {"keyPath", nullptr},
                                           {"save", false},
                                           {"name", nullptr}}),
              json({{"name", nullptr}}));
    EXPECT_EQ(call("remote_status", {{"path", path}})["needsAuth"], false) << path;
  }
  EXPECT_EQ(keyring_.lookup("nosecret"), std::nullopt) << "not saved";
  // An empty secret is refused for password sign-in, so it does not count as the answer to the
  // question.
  EXPECT_EQ(
      call("remote_session_auth",
           {{"path", "sftp://ann@h/"}, {"auth", "password"}, {"secret", ""}, {"save", false}}),
      "error: 請輸入密碼");
  // A plain local path is an error here, not a status with empty fields.
  EXPECT_EQ(call("remote_status", {{"path", dir_.path()}}), "error: 不是遠端位置");
}

TEST_F(RemoteHubCommands, SavedProductionConnectionsNeedTheConfirmation) {
  // The marks are installed on the same states that prod_guard is given below, so this comes
  // before the guard is asked.
  install_production_marks(entry_.states());
  json prod = sftp_conn("prodconn", 2210, "ann");
  prod["env"] = "prod";
  ASSERT_TRUE(call("remotes_save", {{"conn", prod}, {"secret", nullptr}}).is_object());
  ASSERT_TRUE(
      call("remotes_save", {{"conn", sftp_conn("devconn", 2211, "ann")}, {"secret", nullptr}})
          .is_object());
  // Gives the refusal text when the operation must be confirmed first, and nullopt when it may go
  // ahead.
  const auto guard = [&](const std::string& path, bool confirmed) {
    return prod_guard(entry_.states(), fs::Place::parse(path), confirmed);
  };
  EXPECT_EQ(guard("sftp://ann@127.0.0.1:2210/srv/a", false), kProductionText);
  EXPECT_EQ(guard("sftp://ann@127.0.0.1:2210/srv/a", true), std::nullopt);
  EXPECT_EQ(guard("sftp://ann@127.0.0.1:2211/srv/a", false), std::nullopt);
  // The same host and port with another user is not the saved production connection, so the mark
  // does not spread to it. Port 2211 and the local folder pass for the same reason: neither
  // matches the marked profile.
  EXPECT_EQ(guard("sftp://bob@127.0.0.1:2210/srv/a", false), std::nullopt);
  EXPECT_EQ(guard(dir_.path(), false), std::nullopt);
}

// An FTP server on loopback that takes one user's password: the saved connection's password comes
// from the keyring, nobody is asked, and saving the connection again drops the session signed in
// with the old one.
TEST_F(RemoteHubCommands, FtpSignsInFromTheSavedConnection) {
  ftp::testing::Pyftpd server;
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.root + "/there.txt", "x");
  json conn = sftp_conn("ftpconn", server.port, ftp::testing::Pyftpd::kUser);
  conn["proto"] = "ftp";
  const std::string place = "ftp://" + std::string(ftp::testing::Pyftpd::kUser) +
                            "@127.0.0.1:" + std::to_string(server.port) + "/";
  const json list_args = {
      {"path", place}, {"sort", "name"}, {"desc", false}, {"panel", nullptr}, {"req", nullptr}};
  // The profile keeps its id, so each call replaces the stored password of the same connection.
  // The assertion returns from the lambda alone, which is why the lambda returns nothing.
  const auto save = [&](const std::string& secret) {
    ASSERT_TRUE(call("remotes_save", {{"conn", conn}, {"secret", secret}}).is_object());
  };
  save("wrong");
  // A successful listing is an object, so a string here means that the wrong password from the
  // keyring was really tried and refused.
  EXPECT_TRUE(call("list_dir", list_args).is_string());
  save(ftp::testing::Pyftpd::kPassword);
  json listed = call("list_dir", list_args);
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_NE(listed.dump().find("there.txt"), std::string::npos);
  // At this point a signed-in session exists from the listing above. Were it reused, the next
  // listing would still succeed; its failure shows that saving made the program sign in afresh.
  save("wrong again");
  EXPECT_TRUE(call("list_dir", list_args).is_string()) << "the old session is gone";
  // The recorded events are read under the host's own mutex.
  std::lock_guard lock(host_.mu);
  for (const auto& e : host_.events) EXPECT_FALSE(e.name.ends_with("-prompt")) << e.name;
}

// An FTP connection tested and saved from the form with its user left empty is the location
// without a user: typed with or without the "@", it opens as anonymous, and nobody is asked.
TEST_F(RemoteHubCommands, FtpWithoutAUserSignsInAsAnonymous) {
  ftp::testing::Vsftpd server;
  ASSERT_TRUE(server.ready) << server.server->output();
  tw::testing::write_text(server.root + "/hello.txt", "hi");
  // The user is a single blank, as a form might send it. The saved profile comes back with an
  // empty user, and its URL then has no "@" part.
  json conn = sftp_conn("", server.port, " ");
  conn["proto"] = "ftp";
  // The test runs before the save, so it has to sign in from the profile in the request alone,
  // with no secret given.
  json tested = call("remotes_test", {{"conn", conn}, {"secret", nullptr}});
  ASSERT_TRUE(tested.is_object()) << tested;
  EXPECT_EQ(tested["ok"], true);
  json saved = call("remotes_save", {{"conn", conn}, {"secret", nullptr}});
  ASSERT_TRUE(saved.is_object()) << saved;
  EXPECT_EQ(saved["user"], "");
  const std::string origin = "127.0.0.1:" + std::to_string(server.port);
  EXPECT_EQ(call("remotes_url", {{"id", saved["id"]}}), "ftp://" + origin + "/");

  // Both spellings must lead to the same saved id and to an empty user, so the "@" with nothing
  // before it does not make a different connection.
  for (const std::string& place : {"ftp://" + origin + "/", "ftp://@" + origin + "/"}) {
    SCOPED_TRACE(place);
    json status = call("remote_status", {{"path", place}});
    ASSERT_TRUE(status.is_object()) << status;
    EXPECT_EQ(status["needsAuth"], false);
    EXPECT_EQ(status["saved"]["id"], saved["id"]);
    EXPECT_EQ(status["user"], "");
    json listed = call(
        "list_dir",
        {{"path", place}, {"sort", "name"}, {"desc", false}, {"panel", nullptr}, {"req", nullptr}});
    ASSERT_TRUE(listed.is_object()) << listed;
    EXPECT_NE(listed.dump().find("hello.txt"), std::string::npos);
  }
  std::lock_guard lock(host_.mu);
  for (const auto& e : host_.events) EXPECT_FALSE(e.name.ends_with("-prompt")) << e.name;
}

// The certificate look of an https server answers its record with the keys sorted, as the pages
// have always read it; a protocol without certificates is refused before anything is sent.
TEST_F(RemoteHubCommands, CertificateLookAnswersItsRecordWithTheKeysSorted) {
  auto& server = dav::testing::apache();
  ASSERT_TRUE(server.ready);
  const json probe = {{"proto", "davs"}, {"host", "127.0.0.1"}, {"port", server.tls_port}};
  const auto wire = testing::call_entry(entry_, "remote_cert_probe", to_json_text(probe));
  ASSERT_EQ(wire.status, 200) << wire.body;
  // The order of keys is what is being checked, so the body is read into the type that keeps the
  // order on the wire. Plain json sorts its keys itself and would pass whatever order was sent.
  const ojson answer = ojson::parse(wire.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"coversHost", "expired", "issuer", "names", "notAfter",
                                            "notBefore", "notYetValid", "selfIssued", "sha256",
                                            "subject"}));
  EXPECT_EQ(answer["selfIssued"], true);
  EXPECT_EQ(call("remote_cert_probe", {{"proto", "sftp"}, {"host", "127.0.0.1"}, {"port", 22}}),
            "error: 只有 WebDAV(https)與 FTPS 連線有憑證");
}

// A WebDAV server over https with a self-signed certificate: the saved connection's pin and its
// password sign in, with no question about either.
TEST_F(RemoteHubCommands, DavsSignsInWithThePinAndPasswordOfTheSavedConnection) {
  auto& server = dav::testing::apache();
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.data + "/pinned.txt", "x");
  json conn = sftp_conn("davconn", server.tls_port, dav::testing::kUser);
  conn["proto"] = "davs";
  // The pin is taken from the running server, so it matches the certificate this server presents.
  conn["certPin"] = server.pin;
  ASSERT_TRUE(
      call("remotes_save", {{"conn", conn}, {"secret", dav::testing::kPassword}}).is_object());
  // The file was written to the server's data folder and is expected under /basic/, so that path
  // has to serve the same folder behind a sign-in.
  const std::string place = "davs://" + std::string(dav::testing::kUser) +
                            "@127.0.0.1:" + std::to_string(server.tls_port) + "/basic/";
  json listed = call(
      "list_dir",
      {{"path", place}, {"sort", "name"}, {"desc", false}, {"panel", nullptr}, {"req", nullptr}});
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_NE(listed.dump().find("pinned.txt"), std::string::npos);
  std::lock_guard lock(host_.mu);
  for (const auto& e : host_.events) EXPECT_FALSE(e.name.ends_with("-prompt")) << e.name;
}

// Against a real server on loopback, signing in with the account's password.
class RemoteHubWithServer : public RemoteHubCommands {
 protected:
  // The base set-up comes first for its keyring check. Where the fixture has no password to offer,
  // the tests of this class are skipped and not failed.
  void SetUp() override {
    RemoteHubCommands::SetUp();
    ASSERT_TRUE(sshd_.ready());
    if (!sshd_.has_password()) GTEST_SKIP() << "password sign-in needs root here";
    // The server's key is known, as after a first connect.
    data_dir_ = config_.path() + "/tarnwright";
    std::filesystem::create_directories(data_dir_);
    // An entry is the host text, a space and the server's key line. It is written before
    // install_sftp receives the folder, so that connecting raises no question about an unknown
    // host key.
    tw::testing::write_text(
        data_dir_ + "/known_hosts",
        sftp::known_hosts_host_text("127.0.0.1", sshd_.port()) + " " + sshd_.host_key_line());
    install_sftp(entry_.states(), data_dir_);
  }
  std::string url(const std::string& path = "/") const {
    return "sftp://" + sshd_.user() + "@127.0.0.1:" + std::to_string(sshd_.port()) + path;
  }
  // Takes the entry as an argument so that a test can list through a second entry as well as its
  // own.
  json list_dir(GatedEntry& entry, const std::string& path) {
    return call_on(
        entry, "list_dir",
        {{"path", path}, {"sort", "name"}, {"desc", false}, {"panel", nullptr}, {"req", nullptr}});
  }
  // The questions put to the page (a password, a code, a host key).
  static std::size_t prompts(testing::RecordingHost& host) {
    // Takes the host's lock itself, so it is called without holding it. The count covers
    // everything the host has recorded so far, not just the last command.
    std::lock_guard lock(host.mu);
    return std::size_t(std::count_if(host.events.begin(), host.events.end(),
                                     [](const auto& e) { return e.name.ends_with("-prompt"); }));
  }

  sftp::testing::SshdFixture sshd_;
  std::string data_dir_;
  tw::testing::TempDir files_;
};

TEST_F(RemoteHubWithServer, TestConnectsWithoutSavingAnything) {
  json conn = sftp_conn("", sshd_.port(), sshd_.user());
  // An empty startDir is reported as folder "/". The raw body is compared, which fixes the order
  // of the keys too.
  const json passing = {{"conn", conn}, {"secret", sftp::testing::SshdFixture::kPassword}};
  EXPECT_EQ(testing::call_entry(entry_, "remotes_test", to_json_text(passing)).body,
            R"({"folder":"/","ok":true})");
  json wrong = call("remotes_test", {{"conn", conn}, {"secret", "wrong"}});
  ASSERT_TRUE(wrong.is_string());
  EXPECT_NE(wrong.get<std::string>().find("SSH 登入失敗"), std::string::npos) << wrong;
  // The sign-in works this time and opening the start folder fails. The error must say that the
  // connection was made, so it can be told apart from a refused password; the text after the colon
  // is left open.
  conn["startDir"] = files_.path() + "/missing";
  json missing =
      call("remotes_test", {{"conn", conn}, {"secret", sftp::testing::SshdFixture::kPassword}});
  EXPECT_TRUE(missing.get<std::string>().starts_with("error: 已連線,但起始資料夾 " + files_.path() +
                                                     "/missing 無法開啟:"))
      << missing;
  // One passing and two failing tests have run by now, and none of them may leave a saved
  // connection, a question or a pooled connection behind.
  EXPECT_EQ(call("remotes_list", json::object()), json::array());
  EXPECT_EQ(prompts(host_), 0u);
  EXPECT_EQ(backend_registry(entry_.states())->connections().connected().size(), 0u)
      << "the test's connection is not pooled";
}

TEST_F(RemoteHubWithServer, SavedSignInOpensTheLocationAfterARestartWithoutAsking) {
  // The server runs on this machine, so a file written locally is the one the SFTP listing sees
  // under the same path.
  tw::testing::write_text(files_.path() + "/hello.txt", "hi");
  const std::string password = sftp::testing::SshdFixture::kPassword;
  // With save true, the sign-in is also stored as a connection, and the reply gives back the name
  // it was saved under.
  json answer = call("remote_session_auth", {{"path", url(files_.path())},
                                             {"auth", "password"},
                                             {"secret", password},
                                             {"keyPath", nullptr},
                                             {"save", true},
                                             {"name", "Loopback"}});
  ASSERT_EQ(answer, json({{"name", "Loopback"}}));
  json listed = list_dir(entry_, url(files_.path()));
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_EQ(prompts(host_), 0u);

  // A new command entry (the program started again) finds the saved connection and its secret.
  testing::RecordingHost host;
  // The new entry has its own host and states, so a password held in memory by the first entry
  // cannot help it. What the two share is the data folder and the keyring.
  EntryOptions options;
  GatedEntry restarted(command_table(Program::tarnwright), host, options);
  // SFTP is installed again because the states are new. The same folder brings the known host key
  // along, so the count of questions can stay at zero.
  install_sftp(restarted.states(), data_dir_);
  json status = call_on(restarted, "remote_status", {{"path", url(files_.path())}});
  // This entry was given no secret for its session, so a false needsAuth has to come from the
  // saved one.
  EXPECT_EQ(status["needsAuth"], false);
  EXPECT_EQ(status["saved"]["name"], "Loopback");
  listed = list_dir(restarted, url(files_.path()));
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_NE(listed.dump().find("hello.txt"), std::string::npos);
  EXPECT_EQ(prompts(host), 0u);

  // A reconnect signs in again from the same saved data.
  EXPECT_EQ(call_on(restarted, "remote_reconnect", {{"path", url(files_.path())}}), nullptr);
  EXPECT_EQ(prompts(host), 0u);

  // The search comes last, after the save, the second entry's sign-in and the reconnect have each
  // had the chance to write something.
  EXPECT_TRUE(files_holding(password).empty()) << files_holding(password)[0];
}

TEST_F(RemoteHubWithServer, KeyFileGivenForTheSessionSignsIn) {
  // The key is passed on as a file path, with a null secret because there is none to give along
  // with it.
  const std::string key = sshd_.make_user_key("ed25519");
  json answer = call("remote_session_auth", {{"path", url(files_.path())},
                                             {"auth", "key"},
                                             {"secret", nullptr},
                                             {"keyPath", key},
                                             {"save", false},
                                             {"name", nullptr}});
  ASSERT_EQ(answer, json({{"name", nullptr}}));
  // Nothing was saved and no password was given, so this listing can succeed only through the key
  // file named for the session.
  json listed = list_dir(entry_, url(files_.path()));
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_EQ(prompts(host_), 0u);
  EXPECT_EQ(call("remotes_list", json::object()), json::array()) << "nothing saved";
}

}  // namespace
}  // namespace tw::app
