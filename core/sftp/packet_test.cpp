#include "core/sftp/packet.h"

#include <gtest/gtest.h>

namespace tw::sftp {
namespace {

std::string body_of(std::string packet) { return packet.substr(9); }  // length, type, id

TEST(SftpPacket, WritesTheLengthTypeAndIdBigEndian) {
  const std::string p = PacketWriter(kFxpOpen, 0x01020304).string("ab").u32(0x2a).take();
  EXPECT_EQ(p, std::string("\x00\x00\x00\x0f\x03\x01\x02\x03\x04\x00\x00\x00\x02"
                           "ab\x00\x00\x00\x2a",
                           19));
}

TEST(SftpPacket, AttributesRoundTripPartByPart) {
  FileAttrs none;
  FileAttrs all;
  all.size = 0x1'0000'0001;
  all.uid = 1000;
  all.gid = 100;
  all.permissions = 0100644;
  all.atime = 1;
  all.mtime = 2;
  all.extended = {{"name@x", "value"}};
  FileAttrs perms;
  perms.permissions = 040755;
  for (const FileAttrs& a : {none, all, perms}) {
    auto back = read_attrs(body_of(PacketWriter(kFxpAttrs, 1).attrs(a).take()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);
  }
  // No attributes are a flags word of 0.
  EXPECT_EQ(body_of(PacketWriter(kFxpAttrs, 1).attrs(none).take()), std::string(4, '\0'));
}

TEST(SftpPacket, FramesAreCutOutOfTheStreamWhateverTheChunks) {
  const std::string a = PacketWriter(kFxpStatus, 1).u32(0).take();
  const std::string b = PacketWriter(kFxpData, 2).string(std::string(70'000, 'd')).take();
  const std::string stream = a + b + a;
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4096), stream.size()}) {
    FrameReader r;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // Half the chunks are read into the room the reader offers, with more room than used.
      const std::string_view piece = std::string_view(stream).substr(at, chunk);
      if ((at / chunk) % 2 == 0) {
        r.append(piece);
      } else {
        auto room = r.prepare(piece.size() + 100);
        std::copy(piece.begin(), piece.end(), room.begin());
        r.commit(piece.size());
      }
      for (;;) {
        auto f = r.next();
        ASSERT_TRUE(f.has_value());
        if (!*f) break;
        got.push_back(std::move(**f));
      }
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], a.substr(4));
    EXPECT_EQ(got[1], b.substr(4));
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(SftpPacket, ALengthOfZeroOrOverTheLimitStopsTheStream) {
  for (std::string length : {std::string("\0\0\0\0", 4), std::string("\x00\x10\x00\x01", 4),
                             std::string("\xff\xff\xff\xff", 4)}) {
    FrameReader r;
    r.append(length);
    auto f = r.next();
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind, ClientError::Kind::UnexpectedBehaviour);
  }
}

TEST(SftpPacket, BodiesThatPromiseMoreThanTheyHoldAreRefused) {
  struct Case {
    const char* what;
    std::string body;
    bool names;  // read as a NAME body, else as ATTRS
  };
  const Case cases[] = {
      {"name count beyond the bytes", PacketWriter(kFxpName, 1).u32(0x7fffffff).take().substr(9),
       true},
      {"entry cut short", PacketWriter(kFxpName, 1).u32(1).string("a").take().substr(9), true},
      {"trailing bytes", PacketWriter(kFxpName, 1).u32(0).u8(0).take().substr(9), true},
      {"extended count beyond the bytes",
       PacketWriter(kFxpAttrs, 1).u32(kAttrExtended).u32(1000).take().substr(9), false},
      {"string longer than the body",
       PacketWriter(kFxpAttrs, 1).u32(kAttrExtended).u32(1).u32(50).take().substr(9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.names)
      EXPECT_FALSE(read_names(c.body).has_value());
    else
      EXPECT_FALSE(read_attrs(c.body).has_value());
  }
}

TEST(SftpPacket, StatusRepliesWithoutTextAreRead) {
  auto bare = read_status(std::string("\0\0\0\x02", 4));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->code, 2u);
  EXPECT_EQ(bare->message, "");
  auto full = read_status(
      body_of(PacketWriter(kFxpStatus, 1).u32(4).string("Failure").string("en").take()));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->message, "Failure");
  EXPECT_EQ(full->language, "en");
  EXPECT_FALSE(read_status(std::string("\0\0", 2)).has_value());
}

TEST(SftpPacket, VersionCarriesItsExtensionPairsInOrder) {
  std::string p =
      PacketWriter(kFxpVersion, 3).string("a@x").string("1").string("b").string("").take();
  auto v = read_version(std::string_view(p).substr(4));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->version, 3u);
  EXPECT_EQ(v->extensions,
            (std::vector<std::pair<std::string, std::string>>{{"a@x", "1"}, {"b", ""}}));
  // A pair without its version text is a broken packet.
  std::string cut = PacketWriter(kFxpVersion, 3).string("a@x").take();
  EXPECT_FALSE(read_version(std::string_view(cut).substr(4)).has_value());
}

}  // namespace
}  // namespace tw::sftp
