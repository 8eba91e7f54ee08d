// The database reader over databases written by pykeepass: every cipher and key derivation it
// writes, the key-file forms, wrong keys, damaged files and the model read from the XML.
#include <gtest/gtest.h>

#include <chrono>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/kdbx/kdbx.h"

namespace tw::kdbx {
namespace {

using tw::testing::Child;
using tw::testing::read_text;
using tw::testing::TempDir;

// Databases of one content, each written with another cipher, key derivation or key.
constexpr const char* kMaker = R"PY(
import os, sys, hashlib
from construct import Container
from pykeepass import create_database
import pykeepass.kdbx_parsing.kdbx4 as k4
out = sys.argv[1]
def fill(kp):
    kp.root_group.name = 'Root'
    kp.tree.find('Meta/DatabaseName').text = 'Vault'
    web = kp.add_group(kp.root_group, 'Web', icon='1')
    mail = kp.add_group(kp.root_group, 'Mail')
    kp.add_group(mail, 'Deep')
    e = kp.add_entry(web, 'Mail login', 'alice', 'old-secret', url='https://mail.example',
                     notes='first line\nsecond', tags=['work', 'mail'],
                     otp='otpauth://totp/Ex:alice?secret=JBSWY3DPEHPK3PXP&issuer=Ex')
    e.set_custom_property('PIN', '1234')
    # pykeepass has no switch for it: the value element is marked protected by hand.
    e._element.find("String[Key='PIN']/Value").set('Protected', 'True')
    e.set_custom_property('Plain', 'shown')
    e.save_history()
    e.password = 's3cret'
    att = kp.add_binary(b'attached bytes')
    e.add_attachment(att, 'a.txt')
    kp.add_entry(mail, 'Other', 'bob', '')
    gone = kp.add_entry(kp.root_group, 'Gone', 'carol', 'x')
    kp.trash_entry(gone)
    for v in kp.tree.findall(".//String[Key='Password']/Value"):
        v.set('Protected', 'True')
def make(name, cipher=None, ivlen=16, kdf=None, password='pw', keyfile=None):
    path = os.path.join(out, name)
    kp = create_database(path, password=password, keyfile=keyfile)
    h = kp.kdbx.header
    if cipher:
        h.value.dynamic_header.cipher_id.data = cipher
        h.value.dynamic_header.encryption_iv.data = os.urandom(ivlen)
    d = h.value.dynamic_header.kdf_parameters.data
    if kdf == 'argon2id':
        d.dict['$UUID'].value = k4.kdf_uuids['argon2id']
    elif kdf == 'aeskdf':
        d.dict = {
            '$UUID': Container(type=0x42, key='$UUID', value=k4.kdf_uuids['aeskdf'], next_byte=0x42),
            'S': Container(type=0x42, key='S', value=os.urandom(32), next_byte=0x05),
            'R': Container(type=0x05, key='R', value=6000, next_byte=0x00)}
    del h['data']
    fill(kp)
    kp.save()
make('aes-argon2d.kdbx')
make('chacha20.kdbx', 'chacha20', 12)
make('twofish.kdbx', 'twofish', 16)
make('argon2id.kdbx', kdf='argon2id')
make('aeskdf.kdbx', kdf='aeskdf')
keys = {
    'v1.keyx': b'<?xml version="1.0" encoding="utf-8"?><KeyFile><Meta><Version>1.00</Version></Meta>'
               b'<Key><Data>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</Data></Key></KeyFile>',
    'v2.keyx': b'<?xml version="1.0" encoding="utf-8"?><KeyFile><Meta><Version>2.0</Version></Meta>'
               b'<Key><Data Hash="' + hashlib.sha256(bytes(range(32))).hexdigest()[:8].upper().encode() +
               b'">00010203 04050607 08090A0B 0C0D0E0F\n 10111213 14151617 18191A1B 1C1D1E1F</Data></Key></KeyFile>',
    'raw.key': bytes(range(32)),
    'hex.key': bytes(range(32)).hex().encode(),
    'any.key': b'any bytes at all, hashed',
}
for name, data in keys.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    make('key-' + name + '.kdbx', password=None, keyfile=os.path.join(out, name))
make('both.kdbx', password='pw', keyfile=os.path.join(out, 'any.key'))
)PY";

std::string value(const Entry& e, std::string_view name) {
  const Field* f = e.field(name);
  return f ? std::string(f->value) : "<none>";
}

// A KDBX 3.1 file written from the format's own rules (AES-KDF, AES-256, Salsa20 for the
// protected values, SHA-256-hashed blocks): pykeepass writes version 4 only.
constexpr const char* kVersion3Writer = R"PY(
import gzip, hashlib, os, struct, sys, base64
from Cryptodome.Cipher import AES, Salsa20
out, password = sys.argv[1], sys.argv[2].encode()
master_seed, transform_seed, iv = os.urandom(32), os.urandom(32), os.urandom(16)
stream_key, start = os.urandom(32), os.urandom(32)
rounds = 1000
salsa = Salsa20.new(key=hashlib.sha256(stream_key).digest(), nonce=bytes.fromhex('E830094B97205D2A'))
def protect(text):
    data = text.encode()
    return base64.b64encode(bytes(a ^ b for a, b in zip(data, salsa.encrypt(bytes(len(data)))))).decode()
def b64id(n): return base64.b64encode(bytes(15) + bytes([n])).decode()
def string(key, value, protected=False):
    if protected:
        return '<String><Key>%s</Key><Value Protected="True">%s</Value></String>' % (key, protect(value))
    return '<String><Key>%s</Key><Value>%s</Value></String>' % (key, value)
entry = ('<Entry><UUID>%s</UUID><Tags>one;two</Tags><Times><CreationTime>2024-03-05T07:08:09Z</CreationTime>'
         '<LastModificationTime>2024-03-05T07:08:09Z</LastModificationTime><ExpiryTime>2020-01-01T00:00:00Z</ExpiryTime>'
         '<Expires>True</Expires></Times>' % b64id(3) + string('Title', 'Old file') + string('UserName', 'alice') +
         string('Password', 'v3-secret', True) + string('Notes', 'a &amp; b') +
         '<Binary><Key>n.txt</Key><Value Ref="7"/></Binary>' +
         '<History><Entry><UUID>%s</UUID>' % b64id(3) + string('Password', 'v3-older', True) + '</Entry></History></Entry>')
xml = ('<?xml version="1.0" encoding="utf-8"?><KeePassFile><Meta><DatabaseName>Three</DatabaseName>'
       '<Binaries><Binary ID="7" Compressed="True">%s</Binary></Binaries></Meta><Root><Group><UUID>%s</UUID>'
       '<Name>Root</Name>%s</Group></Root></KeePassFile>' %
       (base64.b64encode(gzip.compress(b'attached')).decode(), b64id(1), entry)).encode()
body = gzip.compress(xml)
blocks = struct.pack('<I', 0) + hashlib.sha256(body).digest() + struct.pack('<I', len(body)) + body
blocks += struct.pack('<I', 1) + bytes(32) + struct.pack('<I', 0)
plain = start + blocks
pad = 16 - len(plain) % 16
plain += bytes([pad]) * pad
key = hashlib.sha256(hashlib.sha256(password).digest()).digest()
ecb = AES.new(transform_seed, AES.MODE_ECB)
for _ in range(rounds): key = ecb.encrypt(key)
master = hashlib.sha256(master_seed + hashlib.sha256(key).digest()).digest()
payload = AES.new(master, AES.MODE_CBC, iv).encrypt(plain)
def field(i, data): return struct.pack('<BH', i, len(data)) + data
header = struct.pack('<III', 0x9AA2D903, 0xB54BFB67, 0x00030001)
header += field(2, bytes.fromhex('31c1f2e6bf714350be5805216afc5aff')) + field(3, struct.pack('<I', 1))
header += field(4, master_seed) + field(5, transform_seed) + field(6, struct.pack('<Q', rounds))
header += field(7, iv) + field(8, stream_key) + field(9, start) + field(10, struct.pack('<I', 2))
header += field(0, b'\r\n\r\n')
open(out, 'wb').write(header + payload)
)PY";

// The script builds each layer itself, so the expected values below can be traced to its literals.
// The version word 0x00030001 carries major 3 in its upper half and minor 1 in its lower half.
TEST(Version3, ReadsAFileWrittenByTheFormatsRules) {
  TempDir dir;
  // With -c, the arguments after the script become sys.argv[1] and sys.argv[2]: the output path
  // and the password. The password must match the one put into the key below.
  Child writer("/usr/bin/python3", {"-c", kVersion3Writer, dir / "v3.kdbx", "pw3"},
               tw::testing::environment_with({}));
  // Fatal, because without the written file the remaining checks would have nothing to read. The
  // script's own output is printed to show why it failed.
  ASSERT_EQ(writer.wait(std::chrono::minutes(1)), 0) << writer.output();
  Key key;
  key.password = SecretText(std::string("pw3"));
  auto db = read_database(read_text(dir / "v3.kdbx"), key);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(db->major, 3);
  EXPECT_EQ(db->minor, 1);
  EXPECT_EQ(db->name, "Three");
  ASSERT_EQ(db->entries.size(), 1u);
  const Entry& e = db->entries[0];
  // The protected values share one Salsa20 stream. This password takes its first 9 bytes and
  // "v3-older" in the history the next 8, so the history check further down also proves that the
  // reader carries the stream position from one value to the next.
  EXPECT_EQ(value(e, "Password"), "v3-secret");
  // The XML holds the ampersand as an entity, so the reader has to return it decoded.
  EXPECT_EQ(value(e, "Notes"), "a & b");
  // Stored as the single text "one;two" and split at the semicolon.
  EXPECT_EQ(e.tags, (std::vector<std::string>{"one", "two"}));
  // 2024-03-05T07:08:09Z in Unix seconds: midnight of that day is 1709596800, and 7 h 8 min 9 s
  // add 25689. Version 3 writes times as ISO text.
  EXPECT_EQ(e.modified, 1709622489);
  EXPECT_TRUE(e.expires);
  EXPECT_EQ(e.expiry, 1577836800);
  ASSERT_EQ(e.history.size(), 1u);
  EXPECT_EQ(value(e.history[0], "Password"), "v3-older");
  ASSERT_EQ(e.attachments.size(), 1u);
  // The entry holds only a reference, 7, which leads to the binary with that ID in the metadata.
  // That binary is gzip-compressed on its own, inside a body that is compressed as well, so two
  // decompressions lie behind this text.
  EXPECT_EQ(std::string(db->attachments.at(e.attachments[0].second)), "attached");
  // Version 3 has no keyed check over its header. A wrong password shows only after the payload is
  // decrypted, when the padding or the 32 start bytes repeated from the header do not fit, and the
  // reader must still report that as a key failure and not as damage.
  key.password = SecretText(std::string("pw4"));
  auto wrong = read_database(read_text(dir / "v3.kdbx"), key);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ReadFailure::Key);
}

// Runs the Python maker once for the whole suite and lets the tests share the files it wrote.
// GoogleTest builds a new fixture object for each test, so the directory and the outcome are
// static. Tests only read the files; changed variants are made in memory.
class Databases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    Child maker("/usr/bin/python3", {"-c", kMaker, dir_->path()},
                tw::testing::environment_with({}));
    made_ = maker.wait(std::chrono::minutes(2)) == 0;
    // A failure here does not stop the tests from starting, so it is recorded once with the
    // maker's output, and SetUp then skips each test instead of letting all of them fail on absent
    // files.
    if (!made_) ADD_FAILURE() << maker.output();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP();
  }
  // Builds the key from the parts given and reads the file with it. A part passed as nullopt stays
  // unset, which is not the same as an empty password: the databases named key-* were made with no
  // password at all.
  static std::expected<Database, ReadError> open(const std::string& file,
                                                 std::optional<std::string> password,
                                                 std::optional<std::string> key_file = {}) {
    Key key;
    if (password) key.password = SecretText(*password);
    if (key_file) key.key_file = SecretString(read_text(*dir_ / *key_file));
    return read_database(read_text(*dir_ / file), key);
  }
  static inline TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

// Returns the first group of that name, or null. The pointer refers into db.groups, so it is
// usable only while that database lives and its groups stay unchanged.
const Group* group_named(const Database& db, std::string_view name) {
  for (const auto& g : db.groups)
    if (g.name == name) return &g;
  return nullptr;
}

// The content every database holds, whatever protects it.
void expect_content(const Database& db) {
  // The checks follow the maker's fill function and must change together with it. An ASSERT that
  // fails in here leaves only this helper; the calling test goes on with its next file.
  EXPECT_EQ(db.major, 4);
  EXPECT_EQ(db.name, "Vault");
  // Groups and entries refer to each other by index: root and parent are positions in db.groups,
  // and a group's entries are positions in db.entries.
  ASSERT_EQ(db.groups[db.root].name, "Root");
  const Group* web = group_named(db, "Web");
  const Group* deep = group_named(db, "Deep");
  ASSERT_TRUE(web && deep);
  EXPECT_EQ(web->icon, 1u);
  EXPECT_EQ(db.groups[*deep->parent].name, "Mail");
  ASSERT_EQ(web->entries.size(), 1u);
  const Entry& alice = db.entries[web->entries[0]];
  EXPECT_EQ(value(alice, "Title"), "Mail login");
  EXPECT_EQ(value(alice, "UserName"), "alice");
  // The maker set this password after saving the history, so the current entry must show the new
  // value while the history entry keeps "old-secret".
  EXPECT_EQ(value(alice, "Password"), "s3cret");
  EXPECT_TRUE(alice.field("Password")->is_protected);
  EXPECT_EQ(value(alice, "Notes"), "first line\nsecond");
  EXPECT_EQ(value(alice, "PIN"), "1234");
  EXPECT_TRUE(alice.field("PIN")->is_protected);
  EXPECT_EQ(value(alice, "Plain"), "shown");
  EXPECT_FALSE(alice.field("Plain")->is_protected);
  EXPECT_EQ(value(alice, "otp"),
            "otpauth://totp/Ex:alice?secret=JBFHX9CSUMMI2IFV&issuer=Ex");
  EXPECT_EQ(alice.tags, (std::vector<std::string>{"work", "mail"}));
  ASSERT_EQ(alice.history.size(), 1u);
  // The older version's protected value comes after the current one's in the document, and
  // decrypts only when the stream is taken in that order.
  EXPECT_EQ(value(alice.history[0], "Password"), "old-secret");
  // The PIN was set before the history was saved, so the older version carries it too, protected
  // and with its own stretch of the stream.
  EXPECT_EQ(value(alice.history[0], "PIN"), "1234");
  ASSERT_EQ(alice.attachments.size(), 1u);
  EXPECT_EQ(alice.attachments[0].first, "a.txt");
  ASSERT_TRUE(db.attachments.contains(alice.attachments[0].second));
  EXPECT_EQ(std::string(db.attachments.at(alice.attachments[0].second)), "attached bytes");
  ASSERT_TRUE(alice.modified && alice.created);
  // Written moments ago, in Unix seconds.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Version 4 stores times as seconds counted from year 1, which lies 62135596800 seconds before
  // the Unix epoch. A missing conversion would miss by far more than the 600 seconds allowed for
  // making the files and running the tests.
  EXPECT_LE(std::abs(*alice.modified - now), 600);
  // The bin is found by the id in the metadata and not by its name. The maker trashed the entry
  // "Gone", so that entry must now sit in this group and no longer directly under the root.
  ASSERT_TRUE(db.recycle_bin);
  const Group* bin = nullptr;
  for (const auto& g : db.groups)
    if (g.id == *db.recycle_bin) bin = &g;
  ASSERT_TRUE(bin);
  ASSERT_EQ(bin->entries.size(), 1u);
  EXPECT_EQ(value(db.entries[bin->entries[0]], "UserName"), "carol");
}

TEST_F(Databases, EveryCipherAndKeyDerivation) {
  // Each later file differs from the first in either the cipher or the key derivation, so a
  // failure under one name points to that part. ChaCha20 takes a 12-byte nonce, the two block
  // ciphers a 16-byte vector.
  for (std::string file : {"aes-argon2d.kdbx", "chacha20.kdbx", "twofish.kdbx", "argon2id.kdbx",
                           "aeskdf.kdbx"}) {
    SCOPED_TRACE(file);
    auto db = open(file, "pw");
    ASSERT_TRUE(db) << db.error().message;
    expect_content(*db);
  }
}

// A key derivation stops once its cancel token is raised.
TEST_F(Databases, AStoppedKeyDerivationEndsAsCancelled) {
  CancelSource stop;
  // Raised before the read starts, so the outcome does not depend on timing. The password is
  // right, which leaves the token as the only reason to fail.
  stop.cancel();
  Key key;
  key.password = SecretText(std::string("pw"));
  auto db = read_database(read_text(*dir_ / "aeskdf.kdbx"), key, stop.token());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, ReadFailure::Cancelled);
}

TEST_F(Databases, EveryKeyFileForm) {
  // The first four files carry the same 32 bytes, 0 to 31, as base64, as spaced hex with a
  // checksum, raw, and as 64 hex digits. The last is 24 bytes of plain text that match none of
  // these forms, so its hash is the key. raw.key begins with a zero byte, so its content must be
  // handled by length.
  for (std::string key : {"v1.keyx", "v2.keyx", "raw.key", "hex.key", "any.key"}) {
    SCOPED_TRACE(key);
    auto db = open("key-" + key + ".kdbx", std::nullopt, key);
    ASSERT_TRUE(db) << db.error().message;
    expect_content(*db);
  }
  // Both parts enter the key here; the cases further down show that either one alone is refused.
  auto both = open("both.kdbx", "pw", "any.key");
  ASSERT_TRUE(both) << both.error().message;
  expect_content(*both);
}

TEST_F(Databases, WrongKeysAndDamagedFiles) {
  const std::string good = read_text(*dir_ / "chacha20.kdbx");
  // Needs no capture although it uses dir_, since that is a static member. An unset part stays out
  // of the key, as in open.
  const auto with_key = [](std::optional<std::string> pw, std::optional<std::string> file) {
    Key key;
    if (pw) key.password = SecretText(*pw);
    if (file) key.key_file = SecretString(read_text(*dir_ / *file));
    return key;
  };
  std::string flipped = good;
  // The file ends with an empty block of 36 bytes, a 32-byte MAC and a 4-byte length of zero.
  // Offset 40 from the end therefore lies in the last 4 bytes of the encrypted data, and its
  // block's MAC no longer matches. The key is right, so the result must be Other and not Key.
  flipped[flipped.size() - 40] ^= 1;
  std::string version = good;
  // Two 4-byte signatures come first, then the minor version at bytes 8 and 9 and the major at 10
  // and 11, low byte first, so this turns 4 into 5. The header hash covers these bytes too, so the
  // reader must judge the version before the hash to answer Version.
  version[10] = 5;
  // Pairs each input with the kind of failure expected, since a caller must be able to tell a
  // wrong key from a damaged or unsupported file. The wrong password differs from the right one
  // only in the case of one letter.
  const struct {
    std::string what, bytes;
    Key key;
    ReadFailure kind;
  } cases[] = {
      {"wrong password", good, with_key("Pw", {}), ReadFailure::Key},
      {"no key at all", good, with_key({}, {}), ReadFailure::Key},
      {"key file missing", read_text(*dir_ / "both.kdbx"), with_key("pw", {}), ReadFailure::Key},
      {"password missing", read_text(*dir_ / "both.kdbx"), with_key({}, "any.key"),
       ReadFailure::Key},
      {"cut after the header", good.substr(0, 300), with_key("pw", {}), ReadFailure::Other},
      {"a flipped payload byte", flipped, with_key("pw", {}), ReadFailure::Other},
      {"another major version", version, with_key("pw", {}), ReadFailure::Version},
      {"not a database", "plain text, nothing more", with_key("pw", {}), ReadFailure::Other},
  };
  for (const auto& c : cases) {
    auto db = read_database(c.bytes, c.key);
    ASSERT_FALSE(db) << c.what;
    EXPECT_EQ(db.error().kind, c.kind) << c.what << ": " << db.error().message;
  }
}

TEST(KeyFile, BrokenXmlKeyFilesAreRefused) {
  // In turn: data too short for a 32-byte key, a checksum that does not match the key bytes, and
  // XML that breaks off. None of them may fall back to being hashed as an arbitrary file, which
  // would give a wrong key without saying why.
  for (std::string text :
       {"<KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>short</Data></Key></KeyFile>",
        "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"00000000\">"
        "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F</Data></Key></KeyFile>",
        "<KeyFile><Key><Data>unclosed"}) {
    auto part = key_file_part(text);
    ASSERT_FALSE(part) << text;
    EXPECT_EQ(part.error().kind, ReadFailure::Key);
  }
}

TEST(Uuid, LowerCaseHyphenatedText) {
  Uuid id{};
  // Multiplying by 17 repeats the hex digit: 1 gives 0x11, 10 gives 0xaa, and 15 gives 255, the
  // largest value a byte holds. Each byte is distinct, so a swapped position would show, and the
  // upper ones contain letters that test the case.
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_text(id), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace tw::kdbx
