// The protocol rules a real server cannot be made to break, against an in-memory peer.

#include <gtest/gtest.h>

#include <atomic>

#include "core/sftp/blocking_testing.h"
#include "core/sftp/requests.h"
#include "core/sftp/scripted_channel_testing.h"
#include "core/sftp/session.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedChannel;

using testing::kLimit;
using testing::run;

// A peer that answers INIT with `extensions` and every other packet through `answer`.
std::shared_ptr<ScriptedChannel> peer(
    std::vector<std::pair<std::string, std::string>> extensions,
    std::function<std::vector<std::string>(const std::string&)> answer = {}) {
  return std::make_shared<ScriptedChannel>([=](const std::string& p) -> std::vector<std::string> {
    if (std::uint8_t(p[0]) == kFxpInit) return {testing::version_packet(extensions)};
    if (answer) return answer(p);
    return {};
  });
}

SftpSession start(std::shared_ptr<ByteChannel> channel) {
  auto s = run(sftp_session_start(std::move(channel), TimeLimit{30, 0}, 1));
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : SftpSession{};
}

TEST(SftpSessionStart, TheFlagsFollowTheOfferedNamesAndVersions) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> offered;
    bool posix_rename, lsetstat, statvfs, copy_data;
  };
  const Case cases[] = {
      {{}, false, false, false, false},
      {{{"posix-rename@openssh.com", "1"},
        {"lsetstat@openssh.com", "1"},
        {"statvfs@openssh.com", "2"},
        {"copy-data", "1"}},
       true,
       true,
       true,
       true},
      {{{"posix-rename@openssh.com", "2"}}, true, false, false, false},
      {{{"statvfs@openssh.com", "1"}}, false, false, false, false},
      {{{"copy-data", "2"}, {"lsetstat@openssh.com", "2"}}, false, false, false, false},
      // Names compare exactly, case and all.
      {{{"Posix-Rename@openssh.com", "1"}, {"COPY-DATA", "1"}}, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered.size());
    SftpSession s = start(peer(c.offered));
    EXPECT_EQ(s.posix_rename, c.posix_rename);
    EXPECT_EQ(s.lsetstat, c.lsetstat);
    EXPECT_EQ(s.statvfs, c.statvfs);
    EXPECT_EQ(s.copy_data, c.copy_data);
  }
}

TEST(SftpSessionStart, INITGoesOutAsVersionThreeWithoutExtensions) {
  auto channel = peer({});
  start(channel);
  ASSERT_EQ(channel->sent().size(), 1u);
  EXPECT_EQ(channel->sent()[0], std::string("\x01\x00\x00\x00\x03", 5));
}

TEST(SftpSessionStart, AnAnswerOtherThanVersionFailsTheStart) {
  auto channel =
      std::make_shared<ScriptedChannel>([](const std::string&) -> std::vector<std::string> {
        return {testing::status_packet(0, 4)};
      });
  auto s = run(sftp_session_start(channel, TimeLimit{30, 0}, 1));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, SftpError::Kind::Message);
}

TEST(SftpSessionStart, AClosedChannelFailsTheStartWithTheLayersText) {
  auto channel = std::make_shared<ScriptedChannel>(
      [](const std::string&) -> std::vector<std::string> { return {}; });
  channel->end();
  auto s = sftp_block_on<SftpSession>(sftp_session_start(channel, TimeLimit{30, 0}, 1), kLimit);
  ASSERT_TRUE(std::holds_alternative<ClientError>(s));
  EXPECT_EQ(std::get<ClientError>(s).kind, ClientError::Kind::Io);
  EXPECT_FALSE(std::get<ClientError>(s).message.empty());
}

// What each READ piece answers, by its place in the read.
enum class Piece { Full, Short, Eof, Fail, TooLong };

std::string answer_piece(std::uint32_t id, Piece piece, std::uint32_t asked) {
  switch (piece) {
    case Piece::Full:
      return testing::data_packet(id, std::string(asked, 'f'));
    case Piece::Short:
      return testing::data_packet(id, std::string(asked / 2, 's'));
    case Piece::Eof:
      return testing::status_packet(id, kStatusEof);
    case Piece::Fail:
      return testing::status_packet(id, kStatusFailure, "disk error");
    case Piece::TooLong:
      return testing::data_packet(id, std::string(asked + 1, 'l'));
  }
  return {};
}

TEST(SftpRead, PiecesAreJoinedInOrderUpToTheFirstShortOneOrFailure) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;  // for a read of four pieces
    std::optional<std::size_t> bytes;
    std::optional<SftpError::Kind> error;
  };
  constexpr std::size_t P = kPieceBytes;
  const Case cases[] = {
      {"all full", {Piece::Full, Piece::Full, Piece::Full, Piece::Full}, 3 * P + 1696, {}},
      {"short second", {Piece::Full, Piece::Short, Piece::Full, Piece::Full}, P + P / 2, {}},
      {"end of file first", {Piece::Eof, Piece::Eof, Piece::Eof, Piece::Eof}, 0, {}},
      {"end of file third", {Piece::Full, Piece::Full, Piece::Eof, Piece::Full}, 2 * P, {}},
      {"first fails",
       {Piece::Fail, Piece::Full, Piece::Full, Piece::Full},
       {},
       SftpError::Kind::Status},
      {"third fails", {Piece::Full, Piece::Full, Piece::Fail, Piece::Full}, 2 * P, {}},
      {"too long",
       {Piece::Full, Piece::TooLong, Piece::Full, Piece::Full},
       {},
       SftpError::Kind::Message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> piece{0};
    auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
      if (std::uint8_t(p[0]) != kFxpRead) return {};
      FieldReader in(std::string_view(p).substr(1));
      const std::uint32_t id = in.u32();
      in.string();
      in.u64();
      const std::uint32_t asked = in.u32();
      return {answer_piece(id, c.pieces[std::size_t(piece++)], asked)};
    });
    SftpSession s = start(channel);
    auto got = run(sftp_req_read(s.sftp, "h", 0, 100'000));
    EXPECT_EQ(piece, 4);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, *c.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->size(), *c.bytes);
    }
  }
}

TEST(SftpWrite, TheFirstFailingPieceInOrderIsTheResult) {
  struct Case {
    std::vector<std::uint32_t> codes;  // the status of each of the three pieces
    std::optional<std::uint8_t> failed;
  };
  const Case cases[] = {
      {{0, 0, 0}, {}},
      {{0, 0, kStatusPermissionDenied}, kStatusPermissionDenied},
      {{0, kStatusFailure, kStatusPermissionDenied}, kStatusFailure},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> sizes;
    auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
      FieldReader in(std::string_view(p).substr(1));
      const std::uint32_t id = in.u32();
      in.string();
      in.u64();
      sizes.push_back(std::uint32_t(in.string().size()));
      return {testing::status_packet(id, c.codes[sizes.size() - 1])};
    });
    SftpSession s = start(channel);
    auto r = run(sftp_req_write(s.sftp, "h", 0, std::string(65'537, 'w')));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32'768, 32'768, 1}));
    if (c.failed) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, *c.failed);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
}

TEST(SftpNames, AnEmptyNameListGivesTheRootForHomeAndNoNameForResolve) {
  std::vector<std::uint8_t> types;
  auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
    types.push_back(std::uint8_t(p[0]));
    const std::uint32_t id = testing::packet_id(p);
    if (std::uint8_t(p[0]) == kFxpRealpath) return {testing::names_packet(id, {})};
    FileAttrs a;
    a.size = 3;
    return {testing::attrs_packet(id, a)};
  });
  SftpSession s = start(channel);
  auto home = run(sftp_req_home(s.sftp));
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(*home, "/");
  auto resolved = run(sftp_req_resolve(s.sftp, "/x"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_FALSE(resolved->first.has_value());
  EXPECT_EQ(resolved->second.size, 3u);
  EXPECT_EQ(types, (std::vector<std::uint8_t>{kFxpRealpath, kFxpRealpath, kFxpLstat}));
}

TEST(SftpReplies, ARepliesOfTheWrongTypeOrShapeAreProtocolErrors) {
  struct Case {
    const char* what;
    std::function<std::string(std::uint32_t id)> reply;
    SftpError::Kind kind;
  };
  const Case cases[] = {
      {"handle for a stat",
       [](std::uint32_t id) { return PacketWriter(kFxpHandle, id).string("h").take(); },
       SftpError::Kind::Message},
      {"attributes cut short",
       [](std::uint32_t id) { return PacketWriter(kFxpAttrs, id).u32(kAttrSize).u32(1).take(); },
       SftpError::Kind::ConnectionLost},
      {"failure status", [](std::uint32_t id) { return testing::status_packet(id, 4, "Failure"); },
       SftpError::Kind::Status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
      return {c.reply(testing::packet_id(p))};
    });
    SftpSession s = start(channel);
    auto r = run(sftp_req_stat(s.sftp, "/f", true));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST(SftpReplies, RepliesAreMatchedByIdWhateverTheirOrder) {
  // The peer holds the replies of a batch and sends them back to front, with a stray id first.
  std::vector<std::string> held;
  auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
    const std::uint32_t id = testing::packet_id(p);
    FieldReader in(std::string_view(p).substr(5));
    in.string();
    const std::uint64_t offset = in.u64();
    held.push_back(
        testing::data_packet(id, std::string(kPieceBytes, char('a' + offset / kPieceBytes))));
    if (held.size() < 3) return {};
    std::vector<std::string> out{testing::data_packet(999'999, "stray")};
    out.insert(out.end(), held.rbegin(), held.rend());
    return out;
  });
  SftpSession s = start(channel);
  auto got = run(sftp_req_read(s.sftp, "h", 0, 3 * kPieceBytes));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(kPieceBytes, 'a') + std::string(kPieceBytes, 'b') +
                      std::string(kPieceBytes, 'c'));
}

TEST(SftpReplies, TheLayersOwnReplyTimeOutEndsARequestTheTaskWouldWaitLongerFor) {
  auto channel = peer({});
  auto sftp = SftpChannel::start(channel, 1s);
  ASSERT_TRUE(run(sftp->init()).has_value());
  const auto start = std::chrono::steady_clock::now();
  auto r = run(sftp_req_stat(sftp, "/never", true), TimeLimit{30, 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SftpError::Kind::NoReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(sftp->in_flight(), 0u);
}

struct QuietSlot final : SlotLink {
  TimeLimit request_timeout() const override { return TimeLimit{0, 200'000'000}; }
  void drop_session(std::uint64_t) override { ++drops; }
  int drops = 0;
};

TEST(SftpCloseLater, AFailedOrUnansweredCloseIsDroppedQuietly) {
  for (bool answer : {true, false}) {
    std::atomic<int> closes{0};
    auto channel = peer({}, [&](const std::string& p) -> std::vector<std::string> {
      if (std::uint8_t(p[0]) == kFxpClose) ++closes;
      if (!answer) return {};
      return {testing::status_packet(testing::packet_id(p), kStatusFailure)};
    });
    SftpSession s = start(channel);
    QuietSlot slot;
    sftp_close_handle_later(slot, s.sftp, "handle");
    for (int i = 0; i < 200 && closes == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(closes, 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(slot.drops, 0);
    EXPECT_FALSE(s.sftp->broken());
    EXPECT_EQ(s.sftp->in_flight(), 0u);
  }
}

}  // namespace
}  // namespace tw::sftp
