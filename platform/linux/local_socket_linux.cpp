/*
 * Wraps Unix-domain stream sockets addressed by a file path. A server calls local_socket,
 * bind_local, listen_local and then accept_local; a client calls local_socket and connect_local.
 * Failures come back as a negative result with the reason in errno.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/local_socket.h"

namespace tw::platform {

namespace {

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly smaller, so the zeroed array keeps a final NUL: with Linux's 108 bytes the longest
  // path is 107. An empty path would otherwise be taken as an abstract name.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

bool local_socket_path_fits(const std::string& path) { return socket_address(path).has_value(); }

int local_socket(bool nonblocking) {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

int bind_local(int fd, const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
}

int listen_local(int fd, int backlog) { return ::listen(fd, backlog); }

int connect_local(int fd, const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
}

int accept_local(int listener) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is asked
  // for here.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

ssize_t send_nowait(int fd, const void* data, std::size_t size) {
  // A departed peer gives EPIPE instead of a SIGPIPE that would end the process.
  return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t recv_nowait(int fd, void* out, std::size_t size) {
  return ::recv(fd, out, size, MSG_DONTWAIT);
}

}  // namespace tw::platform
