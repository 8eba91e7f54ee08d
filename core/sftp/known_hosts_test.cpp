/*
 * Checks the host-key store through its public functions, partly on text in memory and partly on
 * files in a temporary folder. Fixture texts hold marks that expand() replaces with public-key
 * lines from the one shared Keys object, so stored and expected text are built from the same keys.
 * Apart from those keys the tests share nothing: each one that needs files makes its own folder.
 * Where the result has to suit OpenSSH, the tests run its key tool on the same key or store and
 * compare the answers.
 */
#include "core/sftp/known_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/io_kind.h"
#include "core/sftp/hostkey_testing.h"

namespace tw::sftp {
namespace {

using testing::Keys;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// "{ed}", "{ec}", "{rsa}" and "{ed1}" in a fixture text stand for whole public-key lines (with
// their comments); "{ed-bare}" for the ed25519 key without its comment.
std::string expand(std::string text) {
  auto& keys = Keys::shared();
  const std::pair<const char*, std::string> marks[] = {{"{ed-bare}", keys.bare("ed25519")},
                                                       {"{ed1}", keys.line("ed25519", 1)},
                                                       {"{ed}", keys.line("ed25519")},
                                                       {"{ec}", keys.line("ecdsa")},
                                                       {"{rsa}", keys.line("rsa")}};
  // Each mark ends in its own brace, so "{ed}" cannot match the start of "{ed-bare}" or "{ed1}"
  // and the order of the table does not matter. The search goes on behind the inserted value: in
  // "alpha {ed}" the mark at 6 is replaced and the next search starts at 6 plus the length of the
  // key line.
  for (const auto& [mark, value] : marks)
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, std::string_view(mark).size(), value);
  return text;
}

TEST(KnownHostsText, HostTextsAndFingerprints) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string text;
  };
  // All brackets at the ends go before the port form is built: "[[alpha]]" on 2200 becomes alpha
  // and then "[alpha]:2200". The port decides whether brackets come back, so "::1" stays bare on
  // 22 although it holds colons.
  for (const Case& c : std::vector<Case>{{"alpha", 22, "alpha"},
                                         {"alpha", 2222, "[alpha]:2222"},
                                         {"[alpha]", 22, "alpha"},
                                         {"[[alpha]]", 2200, "[alpha]:2200"},
                                         {"::1", 22, "::1"},
                                         {"[::1]", 2200, "[::1]:2200"}})
    EXPECT_EQ(known_hosts_host_text(c.host, c.port), c.text) << c.host << " " << c.port;

  // U+3000 is the ideographic space: the check has to know white space beyond ASCII.
  for (const char* bad : {"", "alpha,beta", "al pha", "alpha\t", "al\u3000pha"}) {
    auto checked = known_hosts_check_host(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().kind, io_kind::kInvalidInput);
    EXPECT_THAT(checked.error().message, ::testing::StartsWith("主機名稱無法記入已知主機檔:\""));
  }
  // The tab appears in the message as a backslash and a t, so the character that caused the
  // refusal can be seen.
  EXPECT_EQ(known_hosts_check_host("al\tpha").error().message,
            "主機名稱無法記入已知主機檔:\"al\\tpha\"");

  // The fingerprint is the one OpenSSH shows for the same key.
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    const auto shown =
        testing::run_keygen({"-l", "-E", "sha256", "-f", Keys::shared().pub_path(type)});
    ASSERT_EQ(shown.code, 0) << shown.output;
    const std::string fp = ssh_key_fingerprint_text(Keys::shared().key(type));
    // "SHA256:" is 7 characters. The 32 digest bytes make 44 Base64 characters, the last of them
    // padding, which leaves 43.
    EXPECT_EQ(fp.size(), 7u + 43u);
    // The blanks on both sides make this a match of the whole field; a fingerprint with padding
    // left on, or cut short, would not be found.
    EXPECT_THAT(shown.output, ::testing::HasSubstr(" " + fp + " ")) << type;
  }
}

TEST(KnownHostsText, KeyTextsReadAndWritten) {
  auto& keys = Keys::shared();
  const PublicKey ed = keys.key("ed25519");
  EXPECT_EQ(ed.algorithm, "ssh-ed25519");
  // The key type, a 0 and "@test": LinesOfTheStore cuts the comment at its first 0 to get the type
  // back.
  EXPECT_EQ(ed.comment, "ed255190@test");
  EXPECT_EQ(public_key_text(ed).value(), keys.bare("ed25519"));
  EXPECT_EQ(keys.key("rsa").algorithm, "ssh-rsa");
  EXPECT_EQ(keys.key("ecdsa").algorithm, "ecdsa-sha2-nistp256");
  // Equal data, other comment: the same key.
  PublicKey renamed = ed;
  renamed.comment = "other";
  EXPECT_TRUE(same_key(ed, renamed));
  // Same algorithm but other key data, so the algorithm name alone must not make two keys equal.
  EXPECT_FALSE(same_key(ed, keys.key("ed25519", 1)));

  const std::string blob64 = keys.bare("ed25519").substr(keys.bare("ed25519").find(' ') + 1);
  // The first text has no blob and the second is not Base64. "AAAA" decodes to three bytes, fewer
  // than the four-byte length an SSH key blob starts with. Cutting one character breaks the Base64
  // itself; cutting four leaves valid Base64 for a key three bytes short, which only a check of
  // the blob's structure can catch.
  for (const std::string& bad :
       std::vector<std::string>{"ssh-ed25519", "ssh-ed25519 !!!!", "ssh-ed25519 AAAA",
                                // Cut short, and a blob of another algorithm than named.
                                "ssh-ed25519 " + blob64.substr(0, blob64.size() - 1),
                                "ssh-ed25519 " + blob64.substr(0, blob64.size() - 4),
                                "ssh-rsa " + blob64, "ssh-unknown " + blob64})
    EXPECT_FALSE(parse_public_key_text(bad)) << bad;
  EXPECT_FALSE(public_key_text(PublicKey{}));
}

// Each case: the store's text, the host text looked up, the keys found (by fixture mark) and the
// unreadable lines counted.
TEST(KnownHostsRead, LinesOfTheStore) {
  struct Case {
    std::string store;
    std::string host;
    std::vector<std::string> keys;
    std::size_t unreadable = 0;
  };
  // A damaged line counts only for a host it names, and once per line: "alpha,alpha ssh-ed25519
  // AAAA" gives 1, while garbage after beta gives 0 for alpha. A name with no key part at all is
  // damaged too. A readable key beside a damaged line is still returned, so callers have to look
  // at both fields.
  const std::vector<Case> cases = {
      {"alpha,beta {ed}\n", "alpha", {"ed25519"}},
      {"alpha,beta {ed}\n", "beta", {"ed25519"}},
      {"alpha,beta {ed}\n", "Alpha", {}},
      {"alpha {ed}\nalpha {ec}\nbeta {rsa}\n", "alpha", {"ed25519", "ecdsa"}},
      {"# alpha {ed}\n", "alpha", {}},
      {"@cert-authority alpha {ed}\n@revoked alpha {ec}\n", "alpha", {}},
      {"|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ=|aGFzaGhhc2hoYXNoaGFzaGhhc2g= {ed}\n", "alpha", {}},
      {"alpha {ed}\r\nbeta {ec}\r\n", "alpha", {"ed25519"}},
      {"  alpha\t{ed}  \n\n   \n", "alpha", {"ed25519"}},
      {"alpha {ed}", "alpha", {"ed25519"}},
      {"[alpha]:2222 {ed}\nalpha {ec}\n", "[alpha]:2222", {"ed25519"}},
      {"[alpha]:2222 {ed}\n", "alpha", {}},
      {"::1 {ed}\n[::1]:2200 {ec}\n", "::1", {"ed25519"}},
      {"::1 {ed}\n[::1]:2200 {ec}\n", "[::1]:2200", {"ecdsa"}},
      {"alpha ssh-ed25519 !!garbage!!\nalpha {ec}\n", "alpha", {"ecdsa"}, 1},
      {"alpha\n", "alpha", {}, 1},
      {"beta ssh-ed25519 !!garbage!!\n", "alpha", {}, 0},
      {"alpha,alpha ssh-ed25519 AAAA\n", "alpha", {}, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir / "known_hosts", expand(c.store));
    auto read = known_hosts_read(dir / "known_hosts", c.host);
    ASSERT_TRUE(read) << c.store << read.error().message;
    std::vector<std::string> algorithms;
    // "ed255190@test" becomes "ed25519". Comparing the list as a whole also checks that the keys
    // come in file order.
    for (const auto& k : read->keys) algorithms.push_back(k.comment.substr(0, k.comment.find('0')));
    EXPECT_EQ(algorithms, c.keys) << c.store << " / " << c.host;
    EXPECT_EQ(read->unreadable, c.unreadable) << c.store << " / " << c.host;
  }
}

TEST(KnownHostsRead, MissingUnreadableAndBadHost) {
  TempDir dir;
  // Even the folder is absent here, and the lookup still succeeds with nothing found.
  auto missing = known_hosts_read(dir / "nothing/known_hosts", "alpha");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->keys.empty());
  EXPECT_EQ(missing->unreadable, 0u);

  // The byte E9 followed by a line end is not valid UTF-8. The whole lookup fails although alpha's
  // own line is intact, so a store with such a byte is not mistaken for one without the host.
  write_text(dir / "latin1", expand("# caf\xe9\nalpha {ed}\n"));
  auto latin1 = known_hosts_read(dir / "latin1", "alpha");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().kind, io_kind::kInvalidData);
  EXPECT_THAT(latin1.error().message,
              ::testing::StartsWith("無法讀取已知主機檔 " + (dir / "latin1") + ":"));

  // Something that exists but cannot be read as a file is an error, unlike a missing store.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(known_hosts_read(dir / "folder", "alpha"));

  // The same file failed with invalid-data above; invalid-input here shows that the host text is
  // checked before the file's content is judged.
  auto bad = known_hosts_read(dir / "latin1", "alpha beta");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, io_kind::kInvalidInput);
}

TEST(KnownHostsLearn, AddsOneLineThatOpenSshFinds) {
  TempDir dir;
  auto& keys = Keys::shared();
  // Neither "data" nor "sub" exists yet, so learning has to make both levels.
  const std::string store = dir / "data/sub/known_hosts";
  ASSERT_TRUE(known_hosts_learn(store, "alpha", keys.key("ed25519")));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/sub/known_hosts.lock"));
  // The key's comment "ed255190@test" is not written to the store.
  EXPECT_EQ(read_text(store), expand("alpha {ed-bare}\n"));
  // Learning it again, under another comment, writes nothing.
  PublicKey again = keys.key("ed25519");
  again.comment = "other";
  ASSERT_TRUE(known_hosts_learn(store, "alpha", again));
  // "[alpha]:2222" is a different host text from "alpha", so its other key is no conflict and gets
  // a line of its own.
  ASSERT_TRUE(known_hosts_learn(store, "[alpha]:2222", keys.key("ecdsa")));
  EXPECT_EQ(read_text(store), expand("alpha {ed-bare}\n[alpha]:2222 ") +
                                  public_key_text(keys.key("ecdsa")).value() + "\n");

  // OpenSSH's own lookup agrees with what was stored.
  for (const auto& [host, found] : std::vector<std::pair<std::string, bool>>{
           {"alpha", true}, {"[alpha]:2222", true}, {"beta", false}}) {
    const auto run = testing::run_keygen({"-F", host, "-f", store});
    // The tool exits with 0 when it finds the host and with 1 when it does not.
    EXPECT_EQ(run.code, found ? 0 : 1) << host << run.output;
  }
  const auto run = testing::run_keygen({"-F", "alpha", "-f", store});
  EXPECT_THAT(run.output, ::testing::HasSubstr(expand("alpha {ed-bare}")));
}

TEST(KnownHostsLearn, EndsAnUnterminatedLastLineFirst) {
  TempDir dir;
  // Appended directly, the new entry would run on in the comment of beta's key and alpha would
  // never be found. The line end added is a plain newline, and the existing CRLF stays.
  write_text(dir / "known_hosts", expand("# mine\r\nbeta {ec}"));
  ASSERT_TRUE(known_hosts_learn(dir / "known_hosts", "alpha", Keys::shared().key("ed25519")));
  EXPECT_EQ(read_text(dir / "known_hosts"), expand("# mine\r\nbeta {ec}\nalpha {ed-bare}\n"));
}

TEST(KnownHostsLearn, RefusesWhenTheHostHasOtherKeysOrDamagedLines) {
  TempDir dir;
  // A key of another algorithm is as much a conflict as another key of the same one ("{ed1}"
  // against "{ed}"), also when alpha shares its line with beta.
  for (const std::string& store : std::vector<std::string>{
           "alpha {ec}\n", "alpha ssh-ed25519 garbage\n", "alpha,beta {ed1}\n"}) {
    write_text(dir / "known_hosts", expand(store));
    auto learned = known_hosts_learn(dir / "known_hosts", "alpha", Keys::shared().key("ed25519"));
    ASSERT_FALSE(learned) << store;
    EXPECT_EQ(learned.error().kind, io_kind::kPermissionDenied);
    EXPECT_EQ(learned.error().message, "主機金鑰在確認後又改變了，請重新連線");
    EXPECT_EQ(read_text(dir / "known_hosts"), expand(store));
  }
  // Written as it is, the comma would turn this one host text into the two names "al" and "pha".
  auto bad = known_hosts_learn(dir / "known_hosts", "al,pha", Keys::shared().key("ed25519"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, io_kind::kInvalidInput);
}

// Two programs learning keys at once: every key lands, and a key both learn lands once.
TEST(KnownHostsLearn, TwoProcessesAtOnceWriteOneLineEach) {
  TempDir dir;
  const std::string store = dir / "known_hosts";
  // Taken before the fork, so both children learn the same key.
  const PublicKey key = Keys::shared().key("ed25519");
  // Each child adds 40 shared names and 40 of its own, which must end as 120 lines. Without the
  // lock, one process could replace the file from content read before the other's addition and
  // lose that line.
  constexpr int kRounds = 40;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (const char* own : {"a", "b"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The read below returns only when every write end is closed. A child that kept its own copy
      // open would wait for itself forever.
      close(go[1]);
      char c;
      // Both start when the pipe is closed.
      (void)!read(go[0], &c, 1);
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) {
        ok = ok && known_hosts_learn(store, "shared" + std::to_string(i), key).has_value();
        ok = ok && known_hosts_learn(store, own + std::to_string(i), key).has_value();
      }
      // Leaves without running the destructors and exit handlers copied from the parent; the
      // temporary folder and the test run belong to the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status is the child's only report, since a failed expectation recorded in its
    // memory would not reach the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string content = read_text(store);
  for (const char* prefix : {"shared", "a", "b"})
    for (int i = 0; i < kRounds; ++i) {
      // The blank after the number keeps "a1" from matching "a11", and the line end shows that
      // nothing was joined to the key.
      const std::string line =
          prefix + std::to_string(i) + " " + public_key_text(key).value() + "\n";
      std::size_t count = 0;
      // A hit counts only at the start of a line, so text inside another line cannot pass for an
      // entry.
      for (auto at = content.find(line); at != std::string::npos; at = content.find(line, at + 1))
        if (at == 0 || content[at - 1] == '\n') ++count;
      EXPECT_EQ(count, 1u) << line;
    }
}

// Each case: the store's text, the label forgotten, the text after and the names removed.
TEST(KnownHostsRemove, RewritesOnlyTheLabelsNames) {
  struct Case {
    std::string before;
    std::string label;
    std::string after;
    std::size_t removed;
  };
  // The count is of names, not lines: forgetting alpha takes "alpha" from the first line and
  // "[alpha]:22" from the second, which gives 2. A line that loses a name is written anew with
  // single blanks, so "  beta,alpha,gamma   {ec}  " becomes "beta,gamma {ec}", but it keeps its
  // CRLF.
  const std::vector<Case> cases = {
      {"alpha,beta {ed}\n[alpha]:22 {rsa}\n", "alpha", "beta {ed}\n", 2},
      {"alpha {ed}\n[alpha]:2222 {ec}\n", "[alpha]:2222", "alpha {ed}\n", 1},
      {"|1|c2FsdA==|aGFzaA== {ed}\nalpha {ec}\n", "alpha", "|1|c2FsdA==|aGFzaA== {ed}\n", 1},
      {"# alpha\n@revoked alpha {ed}\nbeta,alpha {ec}\r\n", "alpha",
       "# alpha\n@revoked alpha {ed}\nbeta {ec}\r\n", 1},
      {"  beta,alpha,gamma   {ec}  \nalpha {ed}", "alpha", "beta,gamma {ec}\n", 2},
      {"Alpha {ed}\n", "alpha", "Alpha {ed}\n", 0},
  };
  for (const Case& c : cases) {
    const auto out = known_hosts_without(expand(c.before), c.label);
    EXPECT_EQ(out.removed, c.removed) << c.before;
    if (c.removed > 0) {
      EXPECT_EQ(out.content, expand(c.after)) << c.before;
    }
  }
}

// Stray commas in a host field leave empty names; forgetting a host drops them, so that no line
// is left whose key part moves into the host field and names the host again.
TEST(KnownHostsRemove, StrayCommasLeaveNoNameBehind) {
  struct Case {
    std::string before;
    std::string after;
  };
  // In "alpha, alpha {ed}" the host field is "alpha," and the key part starts with the second
  // alpha. If the empty name behind the comma were kept, the line would become " alpha {ed}",
  // which reads as a good entry for alpha.
  const std::vector<Case> cases = {
      {"alpha, alpha {ed}\n", ""},
      {",alpha {ed}\n", ""},
      {"alpha, {ed}\n", ""},
      {",,alpha,, alpha {ed}\nbeta {ec}\n", "beta {ec}\n"},
      {"beta,,alpha {ed}\n", "beta {ed}\n"},
      {",beta,alpha, {ec}\r\n", "beta {ec}\r\n"},
      {"[alpha]:22,,beta {rsa}\n", "beta {rsa}\n"},
  };
  for (const Case& c : cases) {
    const auto out = known_hosts_without(expand(c.before), "alpha");
    EXPECT_GT(out.removed, 0u) << c.before;
    EXPECT_EQ(out.content, expand(c.after)) << c.before;
    EXPECT_EQ(known_hosts_without(out.content, "alpha").removed, 0u) << c.before;
    const auto left = known_hosts_keys_in(out.content, "alpha");
    EXPECT_TRUE(left.keys.empty()) << c.before;
    // A remnant that named alpha without a readable key would show up here and count against the
    // server's key.
    EXPECT_EQ(left.unreadable, 0u) << c.before;
  }
}

TEST(KnownHostsRemove, TheStoreFile) {
  TempDir dir;
  const std::string store = dir / "known_hosts";
  EXPECT_EQ(known_hosts_remove_lines(store, "alpha").value(), 0u);
  EXPECT_FALSE(std::filesystem::exists(store));

  write_text(store, expand("alpha,beta {ed}\r\n# kept\n"));
  // The store is replaced by a new file, so its mode has to be carried over; 0640 is checked again
  // after the removal.
  chmod(store.c_str(), 0640);
  // Nothing to remove: the file is not touched.
  const auto before = std::filesystem::last_write_time(store) - std::chrono::hours(1);
  // Set back by an hour, so that a rewrite would show even where file times are coarse.
  std::filesystem::last_write_time(store, before);
  EXPECT_EQ(known_hosts_remove_lines(store, "gamma").value(), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(store), before);

  EXPECT_EQ(known_hosts_remove_lines(store, "alpha").value(), 1u);
  EXPECT_EQ(read_text(store), expand("beta {ed}\r\n# kept\n"));
  struct stat st {};
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testing::run_keygen({"-F", "beta", "-f", store}).code, 0);

  // An empty label is refused, not answered with 0 like a label that matches nothing.
  auto bad = known_hosts_remove_lines(store, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, io_kind::kInvalidInput);
}

}  // namespace
}  // namespace tw::sftp
