// Local sockets on a real socket file in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/testing/temp_dir.h"
#include "platform/local_socket.h"

namespace tw::platform {
namespace {

// One thread can play both sides because connect completes once the connection is queued in the
// listener's backlog, before anyone accepts it.
TEST(LocalSocket, ConnectsToItsListenerAndKnowsThePeerIsThisUser) {
  testing::TempDir d;
  ASSERT_TRUE(d.ok());
  const std::string path = d / "channel";
  // The listener itself must be non-blocking: the flags accept_local passes affect just the new
  // socket, so a blocking listener would hang the empty accept below.
  const int listener = local_socket(true);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind_local(listener, path), 0) << errno;
  ASSERT_EQ(listen_local(listener, 4), 0) << errno;
  EXPECT_LT(accept_local(listener), 0);  // nobody waiting: does not block

  const int client = local_socket(false);
  ASSERT_GE(client, 0);
  ASSERT_EQ(connect_local(client, path), 0) << errno;
  const int served = accept_local(listener);
  ASSERT_GE(served, 0);
  EXPECT_TRUE(peer_is_same_user(client));
  EXPECT_TRUE(peer_is_same_user(served));

  EXPECT_EQ(send_nowait(client, "hi", 2), 2);
  char buf[4] = {};
  // Four bytes are asked for and two arrive: a receive returns what is there and does not wait to
  // fill the buffer.
  EXPECT_EQ(recv_nowait(served, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  EXPECT_LT(recv_nowait(served, buf, sizeof buf), 0);  // nothing more yet: does not block
  ::close(client);
  // The peer left: no signal, an error or an end instead.
  EXPECT_EQ(recv_nowait(served, buf, sizeof buf), 0);
  EXPECT_LT(send_nowait(served, "x", 1), 0);
  ::close(served);
  ::close(listener);
}

TEST(LocalSocket, RefusesPathsThatDoNotFitAndMissingSockets) {
  testing::TempDir d;
  ASSERT_TRUE(d.ok());
  // 201 bytes, well over what sun_path holds.
  const std::string too_long = "/" + std::string(200, 'x');
  EXPECT_FALSE(local_socket_path_fits(too_long));
  EXPECT_FALSE(local_socket_path_fits(""));
  EXPECT_TRUE(local_socket_path_fits(d / "channel"));
  const int fd = local_socket(false);
  ASSERT_GE(fd, 0);
  // Both refusals happen before any system call on fd, so the same socket can be used again for
  // the next attempt.
  EXPECT_LT(connect_local(fd, too_long), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_LT(bind_local(fd, too_long), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // This path fits, so the error comes from the kernel's lookup.
  EXPECT_LT(connect_local(fd, d / "missing"), 0);
  EXPECT_EQ(errno, ENOENT);
  ::close(fd);
}

}  // namespace
}  // namespace tw::platform
