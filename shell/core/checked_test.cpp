#include "shell/core/checked.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/testing/temp_dir.h"

namespace tw::shell {
namespace {

TEST(ByteRange, ReadsTheFormsAndCutsToOneMebibyte) {
  struct Case {
    std::string_view value;
    std::uint64_t size;
    std::optional<ByteRange> want;
  };
  const Case cases[] = {
      {"bytes=0-", 10485760, ByteRange{0, 1048575}},
      {"bytes=0-99", 1000, ByteRange{0, 99}},
      {"bytes=900-5000", 1000, ByteRange{900, 999}},
      {"bytes=-500", 1000, ByteRange{500, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=+5-+9", 1000, ByteRange{5, 9}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=2000-", 1000, std::nullopt},
      {"bytes=2000-3000", 1000, std::nullopt},
      {"bytes=9-5", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=+-5", 1000, std::nullopt},
      {"bytes=0-1,5-9", 1000, std::nullopt},
      {"bytes=0-1 ", 1000, std::nullopt},
      {"bytes=a-", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"items=0-5", 1000, std::nullopt},
      {"Bytes=0-5", 1000, std::nullopt},
      // Numbers past 64 bits: an end that large is the file's end, a start that large is past it.
      {"bytes=10-99999999999999999999999", 100, ByteRange{10, 99}},
      {"bytes=99999999999999999999999-", 100, std::nullopt},
      {"bytes=-99999999999999999999999", 100, ByteRange{0, 99}},
      {"bytes=5000000-", 6000000, ByteRange{5000000, 5999999}},
      {"bytes=1000-", 4ull << 30, ByteRange{1000, 1000 + 1048575}},
      // A range at the top of the number line is cut by its length, never by a sum that wraps.
      {"bytes=-500", UINT64_MAX, ByteRange{UINT64_MAX - 500, UINT64_MAX - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.size));
    EXPECT_EQ(parse_byte_range(c.value, c.size), c.want);
  }
}

TEST(ByteRange, ContentRangeForms) {
  EXPECT_EQ(content_range({0, 1048575}, 10485760), "bytes 0-1048575/10485760");
  EXPECT_EQ(unsatisfied_content_range(1000), "bytes */1000");
}

TEST(CheckedRoute, HostAddressEncodesSlashesAndKeepsTheQuery) {
  EXPECT_EQ(checked_host_target("/home/a b/影片.mp4", "kind=video&token=t"),
            "/checked/%2Fhome%2Fa%20b%2F%E5%BD%B1%E7%89%87.mp4?kind=video&token=t");
  EXPECT_EQ(checked_host_target("/x%y?.png", ""), "/checked/%2Fx%25y%3F.png");
}

TEST(CheckedRoute, HeadersAreFoundWhateverTheirCase) {
  CheckedRequest req;
  req.headers = {{"range", "bytes=0-"}, {"Range", "bytes=5-"}};
  EXPECT_EQ(req.header("RANGE"), "bytes=0-");
  EXPECT_EQ(req.header("Origin"), std::nullopt);
}

// Everything the reader gets from the channel, and how it ended.
std::pair<std::string, ChannelReader::Status> drain_all(ChannelReader& reader) {
  std::string got;
  std::vector<char> buf(70000);
  for (;;) {
    auto r = reader.read(buf, std::chrono::seconds(10));
    if (r.status == ChannelReader::Status::Data) {
      got.append(buf.data(), r.size);
      continue;
    }
    return {got, r.status};
  }
}

TEST(FileBody, StreamsTheFileAndFailsWhenItComesUpShort) {
  tw::testing::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 700000; ++i) bytes += static_cast<char>(i * 31 % 251);
  tw::testing::write_text(dir / "f", bytes);
  auto open = [&] {
    return std::make_shared<platform::File>(*platform::File::open_read(dir / "f"));
  };
  // Through a buffer much smaller than the file: the reading waits for the reader.
  auto whole = file_body_channel(open(), 0, bytes.size(), 65536);
  EXPECT_EQ(drain_all(*whole), std::pair(bytes, ChannelReader::Status::End));
  auto part = file_body_channel(open(), 0, 1000);
  EXPECT_EQ(drain_all(*part), std::pair(bytes.substr(0, 1000), ChannelReader::Status::End));
  // A range: its bytes from its start, across several fillings of the buffer.
  auto range = file_body_channel(open(), 300001, 200000, 65536);
  EXPECT_EQ(drain_all(*range), std::pair(bytes.substr(300001, 200000), ChannelReader::Status::End));
  // The length the answer promised is more than the file holds now.
  auto cut = file_body_channel(open(), 0, bytes.size() + 10);
  EXPECT_EQ(drain_all(*cut).second, ChannelReader::Status::Failed);
  auto cut_range = file_body_channel(open(), bytes.size() - 5, 10);
  EXPECT_EQ(drain_all(*cut_range).second, ChannelReader::Status::Failed);
}

}  // namespace
}  // namespace tw::shell
