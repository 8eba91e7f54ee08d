#pragma once
// Unix stream sockets named by a path, for instances of this program talking to each other.
// Thin over the system calls: each returns what the call returns and leaves errno set on
// failure, so the caller words its own errors.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tw::platform {

// True when `path` is not empty and fits a socket address.
bool local_socket_path_fits(const std::string& path);

// A new stream socket, close-on-exec (and non-blocking when asked); -1 on failure.
int local_socket(bool nonblocking);

// Binds `fd` to `path`; -1 on failure (ENAMETOOLONG for a path that does not fit).
int bind_local(int fd, const std::string& path);

// Makes the bound `fd` listen with room for `backlog` waiting connections; -1 on failure.
int listen_local(int fd, int backlog);

// Connects `fd` to the socket at `path`; -1 on failure (ENAMETOOLONG for a path that does not
// fit).
int connect_local(int fd, const std::string& path);

// Takes one waiting connection, close-on-exec and non-blocking; -1 when none is waiting.
int accept_local(int listener);

// True when the process at the other end runs as this process's user.
bool peer_is_same_user(int fd);

// Sends or receives what fits without waiting (MSG_DONTWAIT; a closed peer raises no SIGPIPE).
ssize_t send_nowait(int fd, const void* data, std::size_t size);
ssize_t recv_nowait(int fd, void* out, std::size_t size);

}  // namespace tw::platform
