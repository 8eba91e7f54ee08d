/*
 * Builds KDBX 3 and 4 file heads byte by byte and compares what kdbx_header_check makes of them
 * with an expected error text or expected settings. The entry helper makes key-derivation entries,
 * field3 and field4 wrap data as header fields, and kdbx3 and kdbx4 put a signature, a version and
 * an end field around them.
 */
#include "core/kinds/kdbx_head.h"

#include <gtest/gtest.h>

#include <string>

#include "core/kinds/bytes_testing.h"
#include "core/kinds/probe.h"

namespace tw::kinds {
namespace {

using namespace std::string_literals;

using testing::le;

const std::string kSig = "\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5"s;
const std::string kAes = "\xC9\xD9\xF3\x9A\x62\x8A\x44\x60\xBF\x74\x0D\x08\xC1\x8A\x4F\xEA"s;
const std::string kArgon2id = "\x9E\x29\x8B\x19\x56\xDB\x47\x73\xB2\x3D\xFC\x3E\xC6\xF0\xA1\xE6"s;

// A KDBX 4 header field and a KDF dictionary entry.
std::string field4(int type, const std::string& data) {
  return char(type) + le(data.size(), 4) + data;
}
std::string entry(int type, const std::string& key, const std::string& value) {
  return char(type) + le(key.size(), 4) + key + le(value.size(), 4) + value;
}
// The minor version goes before the major one, so le(1, 2) + le(4, 2) stands for 4.1. The "s"
// suffix on the two bytes before the dictionary matters: as a plain literal they would end at the
// leading zero byte and add nothing.
std::string kdbx4(const std::string& dictionary) {
  return kSig + le(1, 2) + le(4, 2) + field4(2, std::string(16, 'c')) +
         field4(11, "\x00\x01"s + dictionary + '\0') + field4(0, "\r\n\r\n") + "payload";
}
// Unlike in kdbx4, field lengths take two bytes here, the end field's included.
std::string kdbx3(const std::string& fields) {
  return kSig + le(1, 2) + le(3, 2) + fields + '\0' + le(4, 2) + "\r\n\r\n" + "payload";
}
std::string field3(int type, const std::string& data) {
  return char(type) + le(data.size(), 2) + data;
}

TEST(KdbxHead, VersionsAndKeyDerivations) {
  const std::string argon = entry(0x42, "$UUID", kArgon2id) + entry(5, "M", le(65536, 8)) +
                            entry(5, "I", le(2, 8)) + entry(4, "P", le(2, 4));
  // A $UUID that is unknown or one byte short counts as an unsupported derivation, while a missing
  // or wrongly sized setting makes the header malformed. The cut at 12 leaves the 8 signature
  // bytes and the 4 version bytes. The cut at 40 falls inside field 11: 12, plus 21 for field 2,
  // plus 5 for the type and length of field 11 make 38, so two bytes of its data remain.
  const struct {
    std::string bytes;
    std::string error;  // empty: accepted
  } cases[] = {
      {kdbx4(argon), ""},
      {kdbx4(entry(0x42, "$UUID", kAes) + entry(5, "R", le(60000, 8))), ""},
      {kdbx3(field3(6, le(6000, 8))), ""},
      {kdbx3(field3(4, std::string(32, 's'))), "OPEN_FORMAT_REFUSED"},  // no rounds
      {kSig.substr(0, 4) + "\x65\xFB\x4B\xB5"s + std::string(8, '\0'),
       "KDBX_VERSION"},  // KeePass 1
      {kSig + le(0, 2) + le(5, 2) + "xx", "KDBX_VERSION"},
      {kdbx4(entry(0x42, "$UUID", kAes.substr(0, 15)) + entry(5, "R", le(1, 8))), "KDBX_VERSION"},
      {kdbx4(entry(0x42, "$UUID", std::string(16, 'u'))), "KDBX_VERSION"},
      {kdbx4(entry(0x42, "$UUID", kArgon2id) + entry(5, "M", le(1, 8)) + entry(5, "I", le(1, 8)) +
             entry(4, "P", le(2, 8))),
       "OPEN_FORMAT_REFUSED"},  // parallelism of 8 bytes
      {kdbx4(argon).substr(0, 12), "OPEN_FORMAT_REFUSED"},
      {kdbx4(argon).substr(0, 40), "OPEN_FORMAT_REFUSED"},  // the head ends inside the header
      {"not a database at all", "OPEN_FORMAT_REFUSED"},
  };
  for (const auto& c : cases) {
    auto info = kdbx_header_check(c.bytes);
    if (c.error.empty())
      EXPECT_TRUE(info) << info.error().message;
    else
      EXPECT_EQ(info ? "accepted" : info.error().message, c.error);
  }
  // The table shows only that a head is accepted; these checks show that its numbers reach the
  // result. ASSERT_TRUE ends the test before an empty result could be dereferenced.
  auto argon_info = kdbx_header_check(kdbx4(argon));
  ASSERT_TRUE(argon_info);
  EXPECT_EQ(argon_info->major, 4);
  EXPECT_EQ(argon_info->kdf, KdfParams(Argon2Kdf{true, 65536, 2, 2}));
  EXPECT_EQ(kdbx_header_check(kdbx3(field3(6, le(6000, 8))))->kdf, KdfParams(AesKdf{6000}));
}

}  // namespace
}  // namespace tw::kinds
