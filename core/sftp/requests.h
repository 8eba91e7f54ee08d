#pragma once
// The SFTP requests the program sends on an established session. Each is an operation for the
// blocking bridge (runtime.h): it owns its arguments and a shared reference to the session's
// SFTP channel, runs on the SFTP runtime and ends with the reply's value or the protocol layer's
// error. Paths are UTF-8 text in the server's form; handles are the opaque bytes the server gave.
//
// Ranged reads and writes go out in pieces of 32,768 bytes, all sent before any reply is
// awaited, so that one call costs about one round trip for its whole length.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sftp/channel.h"
#include "core/sftp/runtime.h"

namespace tw::sftp {

inline constexpr std::uint32_t kPieceBytes = 32 * 1024;

using Channel = std::shared_ptr<SftpChannel>;
using Handle = std::string;

asio::awaitable<ClientResult<Handle>> sftp_req_open(Channel ch, std::string path,
                                                    std::uint32_t flags);
asio::awaitable<ClientResult<Done>> sftp_req_close(Channel ch, Handle handle);

// Reads [offset, offset + length) in parallel pieces. The result holds the bytes up to the first
// short piece or end of file (possibly none); a failure is the result only when no byte came
// before it. A piece longer than asked for is a protocol error.
asio::awaitable<ClientResult<std::string>> sftp_req_read(Channel ch, Handle handle,
                                                         std::uint64_t offset,
                                                         std::uint32_t length);
// Writes `bytes` at `offset` in parallel pieces; the first failure in piece order is the result
// (pieces that landed stay written).
asio::awaitable<ClientResult<Done>> sftp_req_write(Channel ch, Handle handle, std::uint64_t offset,
                                                   std::string bytes);

// STAT (follows links) when `follow` is set, else LSTAT.
asio::awaitable<ClientResult<FileAttrs>> sftp_req_stat(Channel ch, std::string path, bool follow);
asio::awaitable<ClientResult<FileAttrs>> sftp_req_lstat(Channel ch, std::string path);
asio::awaitable<ClientResult<FileAttrs>> sftp_req_fstat(Channel ch, Handle handle);
asio::awaitable<ClientResult<Done>> sftp_req_setstat(Channel ch, std::string path, FileAttrs attrs);

asio::awaitable<ClientResult<Handle>> sftp_req_opendir(Channel ch, std::string path);
// One batch of names; the end of the listing is the end-of-file status.
asio::awaitable<ClientResult<std::vector<NameEntry>>> sftp_req_readdir(Channel ch, Handle handle);

asio::awaitable<ClientResult<Done>> sftp_req_remove(Channel ch, std::string path);
asio::awaitable<ClientResult<Done>> sftp_req_mkdir(Channel ch, std::string path);
asio::awaitable<ClientResult<Done>> sftp_req_rmdir(Channel ch, std::string path);
// One EXTENDED "posix-rename@openssh.com" when `posix` is set, else RENAME; no fallback.
asio::awaitable<ClientResult<Done>> sftp_req_rename(Channel ch, std::string from, std::string to,
                                                    bool posix);

// REALPATH of ".": the first name returned, or "/" when the reply names none.
asio::awaitable<ClientResult<std::string>> sftp_req_home(Channel ch);
// REALPATH of `path`, then LSTAT of `path` as given: the first name returned (none when the
// reply names none) and the attributes of the path itself.
asio::awaitable<ClientResult<std::pair<std::optional<std::string>, FileAttrs>>> sftp_req_resolve(
    Channel ch, std::string path);
// REALPATH of `path`: the first name returned; a reply without one is a protocol error.
asio::awaitable<ClientResult<std::string>> sftp_req_realpath(Channel ch, std::string path);
asio::awaitable<ClientResult<std::string>> sftp_req_readlink(Channel ch, std::string path);
// Makes `link_path` a symbolic link to `target` (sent in the order the common servers read).
asio::awaitable<ClientResult<Done>> sftp_req_symlink(Channel ch, std::string target,
                                                     std::string link_path);
// The "statvfs@openssh.com" extension: the numbers of the file system holding `path`.
asio::awaitable<ClientResult<StatVfs>> sftp_req_statvfs(Channel ch, std::string path);

// Closes `handle` in the background under the slot's request time-out; returns at once, and the
// outcome (a failure, an expiry) is dropped. The slot's session is never dropped because of it.
void sftp_close_handle_later(SlotLink& slot, Channel ch, Handle handle);

}  // namespace tw::sftp
