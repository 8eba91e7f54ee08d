// PuTTY key files made at test time by PuTTY's own key generator from OpenSSH keys: each reads
// back into the very key it was made from, a file that cannot be trusted is refused, and a key
// read from one signs in to a throw-away OpenSSH server on loopback.
#include "core/sftp/ppk.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <functional>
#include <memory>

#include "base/testing/temp_dir.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/ssh_session.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp {
namespace {

using testing::run_tool;
using testing::SshdFixture;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

// An OpenSSH key of `type` made by ssh-keygen at `path`.
bool make_openssh_key(const std::string& path, const std::string& type, int bits) {
  std::vector<std::string> args{"-q", "-t", type, "-N", "", "-C", "a key of the tests", "-f", path};
  if (bits) args.insert(args.begin(), {"-b", std::to_string(bits)});
  return run_tool("/usr/bin/ssh-keygen", args);
}

// The PuTTY key file of `version` made from the OpenSSH key at `key`, encrypted with
// `passphrase` unless it is empty; answers its path.
std::string make_ppk(const TempDir& dir, const std::string& key, int version,
                     const std::string& passphrase) {
  const std::string out =
      key + ".v" + std::to_string(version) + (passphrase.empty() ? "" : "e") + ".ppk";
  std::vector<std::string> args{
      key, "-O", "private", "-o", out, "--ppk-param", "version=" + std::to_string(version)};
  if (!passphrase.empty()) {
    write_text(dir / "passphrase", passphrase);
    args.insert(args.end(), {"--new-passphrase", dir / "passphrase"});
  }
  EXPECT_TRUE(run_tool("/usr/bin/puttygen", args)) << out;
  return out;
}

Key import_text(const std::string& text) {
  ssh_key k = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &k) != SSH_OK)
    return nullptr;
  return Key(k);
}

std::optional<std::string_view> given(const std::string& passphrase) {
  if (passphrase.empty()) return std::nullopt;
  return passphrase;
}

TEST(PuttyKeyFile, ReadsBackTheKeyItWasMadeFrom) {
  TempDir dir;
  struct Kind {
    const char* type;
    int bits;
  };
  for (const Kind kind : {Kind{"ed25519", 0}, Kind{"ecdsa", 256}, Kind{"ecdsa", 384},
                          Kind{"ecdsa", 521}, Kind{"rsa", 2048}}) {
    const std::string key = dir / (std::string(kind.type) + std::to_string(kind.bits));
    ASSERT_TRUE(make_openssh_key(key, kind.type, kind.bits));
    ssh_key original_raw = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_file(key.c_str(), nullptr, nullptr, nullptr, &original_raw),
              SSH_OK);
    const Key original(original_raw);
    for (int version : {2, 3}) {
      for (const std::string passphrase : {"", "pass phrase \xc3\xa9"}) {
        SCOPED_TRACE(key + " v" + std::to_string(version) + (passphrase.empty() ? "" : " enc"));
        const std::string ppk = make_ppk(dir, key, version, passphrase);
        auto converted = ppk_to_openssh_key(read_text(ppk), given(passphrase));
        ASSERT_TRUE(converted);
        const Key back = import_text(*converted);
        ASSERT_TRUE(back);
        EXPECT_EQ(ssh_key_cmp(original.get(), back.get(), SSH_KEY_CMP_PRIVATE), 0);
        // The file reader takes the same file by its path.
        std::optional<SecretText> secret;
        if (!passphrase.empty()) secret = SecretText(passphrase);
        EXPECT_TRUE(read_private_key_file(ppk, secret));
      }
    }
  }
}

// Each edit leaves a file the reader must not use: the MAC covers the comment and the private
// part as well as the key, a wrong passphrase shows as a MAC that does not match, and a file
// that asks for more Argon2 memory than allowed is refused before anything is derived.
TEST(PuttyKeyFile, RefusesWhatItCannotTrust) {
  TempDir dir;
  const std::string key = dir / "ed25519";
  ASSERT_TRUE(make_openssh_key(key, "ed25519", 0));
  const std::string kPass = "right";
  using Edit = std::function<void(std::string&)>;
  const auto replace = [](std::string from, std::string to) -> Edit {
    return [=](std::string& t) {
      const auto at = t.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      t.replace(at, from.size(), to);
    };
  };
  // The first character of the private part's first line, changed.
  const Edit private_byte = [](std::string& t) {
    const auto at = t.find('\n', t.find("Private-Lines:")) + 1;
    t[at] = t[at] == 'A' ? 'B' : 'A';
  };
  struct Case {
    const char* what;
    int version;
    bool encrypted;
    Edit edit;
    std::optional<std::string> passphrase;
    PpkFailure want;
  };
  const Case cases[] = {
      {"v2 encrypted, no passphrase", 2, true, {}, std::nullopt, PpkFailure::Encrypted},
      {"v3 encrypted, no passphrase", 3, true, {}, std::nullopt, PpkFailure::Encrypted},
      {"v2 wrong passphrase", 2, true, {}, "wrong", PpkFailure::Undecodable},
      {"v3 wrong passphrase", 3, true, {}, "wrong", PpkFailure::Undecodable},
      {"v2 comment changed",
       2,
       false,
       replace("a key of", "a kay of"),
       {},
       PpkFailure::Undecodable},
      {"v3 comment changed",
       3,
       false,
       replace("a key of", "a kay of"),
       {},
       PpkFailure::Undecodable},
      {"v2 private part changed", 2, false, private_byte, {}, PpkFailure::Undecodable},
      {"v3 private part changed", 3, false, private_byte, {}, PpkFailure::Undecodable},
      {"v3 encrypted private part changed", 3, true, private_byte, kPass, PpkFailure::Undecodable},
      {"no MAC", 3, false, replace("Private-MAC", "Private-MAX"), {}, PpkFailure::Undecodable},
      {"Argon2 memory past the bound", 3, true,
       replace("Argon2-Memory: 8192", "Argon2-Memory: 4194304"), kPass, PpkFailure::Undecodable},
      {"version 1", 3, false, replace("File-3", "File-1"), {}, PpkFailure::Undecodable},
      {"cut short",
       2,
       false,
       [](std::string& t) { t.resize(t.size() / 2); },
       {},
       PpkFailure::Undecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = read_text(make_ppk(dir, key, c.version, c.encrypted ? kPass : ""));
    // Unchanged and with the right passphrase, the file is good.
    ASSERT_TRUE(ppk_to_openssh_key(
        text, c.encrypted ? std::optional<std::string_view>(kPass) : std::nullopt));
    if (c.edit) c.edit(text);
    std::optional<std::string_view> pass;
    if (c.passphrase) pass = *c.passphrase;
    auto got = ppk_to_openssh_key(text, pass);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  // Through the file reader, the failures the sign-in tells the user about.
  const std::string encrypted = make_ppk(dir, key, 3, kPass);
  auto no_pass = read_private_key_file(encrypted, std::nullopt);
  ASSERT_FALSE(no_pass);
  EXPECT_EQ(no_pass.error(), KeyFileFailure::Encrypted);
  auto wrong = read_private_key_file(encrypted, SecretText("wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), KeyFileFailure::Undecodable);
}

SshConnectRequest request_for(const SshdFixture& sshd, PrivateKeyPtr key) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = sshd.port();
  r.user = sshd.user();
  r.methods = {SignInMethod::with_key(std::move(key))};
  auto host = parse_public_key_text(sshd.host_key_line());
  EXPECT_TRUE(host);
  if (host) r.known_keys = {*host};
  return r;
}

TEST(PuttyKeyFile, KeysSignInToAnOpenSshServer) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready()) << sshd.log();
  TempDir dir;
  int version = 2;
  for (std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    version = version == 2 ? 3 : 2;
    const std::string ppk = make_ppk(dir, sshd.make_user_key(type), version, "sesame");
    auto key = read_private_key_file(ppk, SecretText("sesame"));
    ASSERT_TRUE(key);
    auto made = ssh_connect_session(request_for(sshd, std::move(*key)),
                                    SshClock::now() + std::chrono::seconds(10), CancelToken());
    ASSERT_TRUE(made) << made.error().text;
  }
  // The RSA key signed with SHA-512, as the server announced it accepts.
  EXPECT_NE(sshd.log().find("rsa-sha2-512"), std::string::npos);
}

}  // namespace
}  // namespace tw::sftp
