#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/testing/temp_dir.h"
#include "platform/file_length.h"
#include "platform/file_view.h"

namespace tw::platform {
namespace {

using testing::TempDir;

// A connected pair of local stream sockets, closed at the end.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// Sends the view's bytes as a server sends a body, until they are all out or a send fails; the
// bytes sent and the error of the failed send (0 when none failed).
std::pair<std::size_t, int> send_all(int fd, const FileView& view) {
  std::size_t sent = 0;
  while (sent < view.size()) {
    const ssize_t n = ::send(fd, view.data() + sent, view.size() - sent, MSG_NOSIGNAL);
    if (n < 0) return {sent, errno};
    sent += static_cast<std::size_t>(n);
  }
  return {sent, 0};
}

std::string receive(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Bytes that differ from page to page and within each, so a view shifted by any amount shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

TEST(FileView, SendsTheFilesBytesFromAnyOffset) {
  TempDir dir;
  const std::string bytes = pattern(3 * 4096 + 123);
  testing::write_text(dir / "f", bytes);
  auto file = File::open_read(dir / "f");
  ASSERT_TRUE(file);
  const struct {
    std::uint64_t offset;
    std::size_t length;
  } cases[] = {
      {0, bytes.size()},     {1, 10},  {4095, 2}, {4096, 4096}, {5000, 7000},
      {bytes.size() - 1, 1}, {777, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.length);
    auto view = FileView::map(*file, c.offset, c.length);
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_EQ(view->size(), c.length);
    SocketPair pair;
    EXPECT_EQ(send_all(pair.fd[0], *view), std::make_pair(c.length, 0));
    EXPECT_EQ(receive(pair.fd[1], c.length), bytes.substr(c.offset, c.length));
  }
}

// A file cut shorter while it is sent from a view, or before its view was made: the pages past
// its new end are gone, and a send from them fails with EFAULT. This process must survive it
// (a read of such a page in our own code would end it by SIGBUS), and no byte past the page that
// holds the new end goes out.
TEST(FileView, ACutFileFailsTheSendInsteadOfKillingTheProcess) {
  TempDir dir;
  const std::size_t size = 16 * 4096;
  const struct {
    const char* name;
    bool cut_before_map;
    std::uint64_t new_length;
  } cases[] = {
      {"emptied after mapping", false, 0},
      {"cut inside its second page after mapping", false, 4096 + 100},
      {"emptied before mapping", true, 0},
      {"cut to one page before mapping", true, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(dir / "f", pattern(size));
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    auto writer = File::open_write(dir / "f");
    ASSERT_TRUE(writer);
    if (c.cut_before_map) {
      ASSERT_TRUE(set_file_length(*writer, c.new_length));
    }
    auto view = FileView::map(*file, 0, size);
    ASSERT_TRUE(view) << view.error().message;
    if (!c.cut_before_map) {
      ASSERT_TRUE(set_file_length(*writer, c.new_length));
    }
    SocketPair pair;
    const auto [sent, err] = send_all(pair.fd[0], *view);
    EXPECT_EQ(err, EFAULT);
    EXPECT_LE(sent, (c.new_length + 4095) / 4096 * 4096);
  }
}

}  // namespace
}  // namespace tw::platform
