// Remote streams over a real OpenSSH server on loopback: ranges anywhere in a file read the
// server file's bytes, a file of exactly two blocks ends at its size, and a file replaced on the
// server is refused for the blocks not cached yet while the cached ones are still served.
#include "core/fs/remote_stream.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "core/sftp/backend_world_testing.h"

namespace tw::sftp {
namespace {

using testing::BackendWorld;
using tw::testing::random_bytes;

// Writes `name` in the server's folder; answers its location path.
std::string put(const BackendWorld& server, const std::string& name, const std::string& data) {
  tw::testing::write_text(server.local(name), data);
  return server.remote(name);
}

std::string read_range(fs::RemoteStream& s, std::uint64_t offset, std::size_t length) {
  std::string out;
  while (out.size() < length) {
    std::string buf(length - out.size(), '\0');
    auto got = s.read_at(offset + out.size(), buf);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    if (!got || *got == 0) break;
    out.append(buf, 0, *got);
  }
  return out;
}

constexpr std::size_t kMiB = 1u << 20;

TEST(SftpRemoteStream, RangesReadTheServerFilesBytes) {
  BackendWorld server;
  ASSERT_TRUE(server.backend) << "no server";
  const std::string data = random_bytes(3 * kMiB + 12345, 7);
  auto stream = fs::RemoteStream::open(server.backend, put(server, "clip.mp4", data), {});
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->size(), data.size());
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  // Jumps backwards and forwards, ranges across block edges, the tail and past the end.
  const Case cases[] = {{0, 100},          {2 * kMiB - 10, 20},      {kMiB / 2, kMiB + 7},
                        {3 * kMiB, 12345}, {3 * kMiB + 12000, 1000}, {17, 3},
                        {data.size(), 10}, {data.size() + 5, 10}};
  for (const auto& c : cases) {
    const std::string want =
        c.offset < data.size() ? data.substr(c.offset, c.length) : std::string();
    EXPECT_EQ(read_range(**stream, c.offset, c.length), want) << c.offset << "+" << c.length;
  }
}

TEST(SftpRemoteStream, TwoBlocksEndAtTheirSize) {
  BackendWorld server;
  ASSERT_TRUE(server.backend) << "no server";
  const std::string data = random_bytes(2 * kMiB, 3);
  auto stream = fs::RemoteStream::open(server.backend, put(server, "two.bin", data), {});
  ASSERT_TRUE(stream) << stream.error().message;
  fs::StreamCursor cursor(*stream);
  std::string all;
  std::string buf(300000, '\0');
  while (true) {
    auto got = cursor.read(buf);
    ASSERT_TRUE(got) << got.error().message;
    if (*got == 0) break;
    all.append(buf, 0, *got);
  }
  EXPECT_EQ(all, data);
  EXPECT_EQ(read_range(**stream, 2 * kMiB, 1), "");
}

TEST(SftpRemoteStream, AReplacedFileIsRefusedBeyondTheCachedBlocks) {
  BackendWorld server;
  ASSERT_TRUE(server.backend) << "no server";
  const std::string data = random_bytes(6 * kMiB, 5);
  const std::string path = put(server, "long.mkv", data);
  auto stream = fs::RemoteStream::open(server.backend, path, {});
  ASSERT_TRUE(stream) << stream.error().message;
  // A far block is read (and cached) first; the file's start is not cached yet.
  EXPECT_EQ(read_range(**stream, 5 * kMiB + 3, 10), data.substr(5 * kMiB + 3, 10));
  // A longer file with another time put in its place.
  const std::string fresh = put(server, "fresh.tmp", random_bytes(7 * kMiB, 6));
  const timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(fresh.c_str(), old_times), 0);
  ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
  std::string buf(10, '\0');
  auto start = (*stream)->read_at(10, buf);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message, fs::kFileChangedText);
  EXPECT_EQ(read_range(**stream, 5 * kMiB + 3, 10), data.substr(5 * kMiB + 3, 10))
      << "a cached block";
  // Each later uncached block finds the change again.
  auto again = (*stream)->read_at(kMiB + 1, buf);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, fs::kFileChangedText);
}

}  // namespace
}  // namespace tw::sftp
