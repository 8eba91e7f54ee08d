// Opening a database file for the viewer: the key-derivation limits, and the failures of the
// open over a database written by pykeepass and variations of its bytes.
#include "core/kdbx/open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::kdbx {
namespace {

using tw::testing::TempDir;

// Flattens a verdict to one string, so the table below can compare the kind and the description
// together.
std::string verdict_text(const KdfVerdict& v) {
  if (std::holds_alternative<KdfWithin>(v)) return "within";
  if (const auto* h = std::get_if<KdfHeavy>(&v)) return "heavy " + h->description;
  return "beyond";
}

TEST(KdbxOpen, KdfLimits) {
  const std::uint64_t gib = 1u << 30;
  // Pairs of values stand on both sides of the limits: 100 and 101 passes, 1 GiB and one byte
  // more, 256 and 257 lanes. A change from < to <= in check_kdf_limits shows up here.
  const struct {
    kinds::KdfParams params;
    std::string want;
  } cases[] = {
      {kinds::Argon2Kdf{true, 64 << 20, 2, 2}, "within"},
      {kinds::Argon2Kdf{true, 2 * gib, 2, 2}, "heavy Argon2 2048 MiB × 2"},
      {kinds::Argon2Kdf{false, gib, 100, 1}, "within"},
      {kinds::Argon2Kdf{false, gib + 1, 100, 1}, "heavy Argon2 1024 MiB × 100"},
      {kinds::Argon2Kdf{false, gib, 101, 1}, "heavy Argon2 1024 MiB × 101"},
      {kinds::Argon2Kdf{false, 4 * gib, 100000, 256}, "heavy Argon2 4096 MiB × 100000"},
      {kinds::Argon2Kdf{false, 8191, 1, 1}, "beyond"},
      {kinds::Argon2Kdf{false, 8192, 0, 1}, "beyond"},
      {kinds::Argon2Kdf{false, 8192, 100001, 1}, "beyond"},
      {kinds::Argon2Kdf{false, 8192, 1, 0}, "beyond"},
      {kinds::Argon2Kdf{false, 8192, 1, 257}, "beyond"},
      {kinds::Argon2Kdf{false, 4 * gib + 1, 1, 1}, "beyond"},
      {kinds::AesKdf{300000000}, "within"},
      {kinds::AesKdf{300000001}, "heavy AES-KDF 300000001 rounds"},
      {kinds::AesKdf{20000000000ull}, "heavy AES-KDF 20000000000 rounds"},
      {kinds::AesKdf{0}, "beyond"},
      {kinds::AesKdf{20000000001ull}, "beyond"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_text(check_kdf_limits(c.params)), c.want);
}

// One database made by pykeepass serves the whole test; the other files are edits of its bytes. It
// needs python3 with pykeepass installed.
TEST(KdbxOpen, OpensAndRefuses) {
  TempDir dir;
  tw::testing::Child maker("/usr/bin/python3",
                           {"-c",
                            "import sys\nfrom pykeepass import create_database\n"
                            "kp = create_database(sys.argv[1], password='pw')\n"
                            "kp.add_entry(kp.root_group, 'T', 'alice', 'p')\nkp.save()\n",
                            dir / "db.kdbx"},
                           tw::testing::environment_with({}));
  ASSERT_EQ(maker.wait(std::chrono::minutes(1)), 0) << maker.output();
  const std::string good = tw::testing::read_text(dir / "db.kdbx");
  // The Argon2 memory of the header, as the variant dictionary writes it.
  const std::string m_key = std::string("\x05\x01\x00\x00\x00M\x08\x00\x00\x00", 10);
  const auto with_memory = [&](std::uint64_t memory) {
    std::string bytes = good;
    // The pattern is a type byte, a name length of 1, the name M and a value length of 8, ten
    // bytes in all. Its length is given explicitly because it holds zero bytes, which would
    // otherwise end the string early.
    const auto at = bytes.find(m_key);
    EXPECT_NE(at, std::string::npos);
    // The value follows the pattern directly, low byte first, and is replaced in place, so the
    // header's length and its other fields stay as they were.
    for (int i = 0; i < 8; ++i) bytes[at + m_key.size() + i] = static_cast<char>(memory >> (8 * i));
    return bytes;
  };
  // The edit leaves the header's stored digest out of date. That does not matter here, because the
  // limits are judged before read_database compares the digest.
  tw::testing::write_text(dir / "heavy.kdbx", with_memory(std::uint64_t(2) << 30));
  tw::testing::write_text(dir / "beyond.kdbx", with_memory(8191));
  tw::testing::write_text(dir / "cut.kdbx", good.substr(0, good.size() / 2));
  // Good bytes under another extension: the refusal expected below comes from the name, not from
  // the contents.
  tw::testing::write_text(dir / "db.zip", good);
  // One byte past kKeyFileBytes, so the size check refuses it before the contents are read.
  tw::testing::write_text(dir / "key", std::string((16u << 20) + 1, 'k'));
  const auto request = [&](std::string file, std::optional<std::string> pw,
                           std::optional<std::string> key = {}, bool heavy = false) {
    OpenRequest r;
    r.path = dir / file;
    if (pw) r.password = SecretText(*pw);
    if (key) r.key_file = *key;
    r.allow_heavy = heavy;
    return r;
  };
  const struct {
    OpenRequest request;
    std::string want;
  } cases[] = {
      {request("db.kdbx", "pw"), "ok"},
      {request("db.kdbx", "wrong"), "KDBX_KEY"},
      {request("db.kdbx", std::nullopt), "KDBX_KEY"},
      {request("db.kdbx", "pw", dir.path()), "無法讀取金鑰檔"},
      {request("db.kdbx", "pw", dir / "missing"), "無法讀取金鑰檔"},
      {request("db.kdbx", "pw", dir / "key"), "金鑰檔太大"},
            {request("beyond.kdbx", "pw", std::nullopt, true), "KDBX_LIMIT"},
      {request("db.zip", "pw"), "OPEN_FORMAT_REFUSED"},
      {request("missing.kdbx", "pw"), "OPEN_FORMAT_REFUSED"},
  };
  // No case here confirms a heavy setting and gets past the limits, so no worker is started in
  // this loop.
  for (const auto& c : cases) {
    auto db = kdbx_open_database(c.request);
    EXPECT_EQ(db ? "ok" : db.error().message, c.want) << c.request.path;
  }
  // pykeepass's own number of passes stands after the memory.
  auto heavy = kdbx_open_database(request("heavy.kdbx", "pw"));
  ASSERT_FALSE(heavy);
  EXPECT_TRUE(heavy.error().message.starts_with("KDBX_HEAVY:Argon2 2048 MiB × "))
      << heavy.error().message;
  // A confirmed heavy Argon2 setting runs in the worker, which a raised token (the window gone)
  // kills: here a worker that never answers.
  {
    CancelSource stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.cancel();
    });
    // allow_heavy is true, so the open passes the confirmation step and reaches the worker.
    OpenRequest slow = request("heavy.kdbx", "pw", std::nullopt, true);
    slow.kdf_worker_argv = {"/bin/sleep", "120"};
    const auto started = std::chrono::steady_clock::now();
    auto stopped = kdbx_open_database(slow, stop.token());
    // Joined before the assertions: ASSERT_FALSE returns from the test when it fails, and
    // destroying a thread that is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, cancelled_error().message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  }
  // The password is right and the file is short, so the failure must carry the prefix used for
  // ReadFailure::Other, not the code for a wrong key.
  auto cut = kdbx_open_database(request("cut.kdbx", "pw"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with(kUnreadableDatabaseText)) << cut.error().message;
}

}  // namespace
}  // namespace tw::kdbx
