/*
 * Builds SFTP request packets, sends them over a shared channel and turns the replies into values
 * or errors. The usual path is to take an id from the channel, write it into the packet, await the
 * reply under that same id, hand back a failed call's error, then let an `expect_` function decode
 * the reply. Reads and writes are cut into pieces that go out in one batch, and their results are
 * judged in piece order. The coroutines take their arguments by value because they suspend while
 * the caller's own objects may go away.
 */
#include "core/sftp/requests.h"

namespace tw::sftp {

namespace {

// A request carrying one path.
asio::awaitable<ClientResult<Reply>> path_request(Channel ch, std::uint8_t type, std::string path) {
  // The id goes both into the packet and to `call`, and the two must be equal for the reply to
  // find its request.
  const std::uint32_t id = ch->next_id();
  co_return co_await ch->call(id, PacketWriter(type, id).string(path).take());
}

asio::awaitable<ClientResult<Reply>> handle_request(Channel ch, std::uint8_t type, Handle handle) {
  const std::uint32_t id = ch->next_id();
  co_return co_await ch->call(id, PacketWriter(type, id).string(handle).take());
}

// For a reply that decodes well but holds no entries. Realpath and readlink treat that as an
// error, while home falls back to "/" and resolve returns an empty optional.
ClientError first_name_missing() {
  return ClientError{ClientError::Kind::UnexpectedReply, 0, "the reply names no file", {}};
}

}  // namespace

asio::awaitable<ClientResult<Handle>> sftp_req_open(Channel ch, std::string path,
                                                    std::uint32_t flags) {
  const std::uint32_t id = ch->next_id();
  // The OPEN packet ends with an attributes block, so a default one is written although the caller
  // has none to give.
  auto reply =
      co_await ch->call(id, PacketWriter(kFxpOpen, id).string(path).u32(flags).attrs({}).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_handle(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_close(Channel ch, Handle handle) {
  auto reply = co_await handle_request(ch, kFxpClose, handle);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<std::string>> sftp_req_read(Channel ch, Handle handle,
                                                         std::uint64_t offset,
                                                         std::uint32_t length) {
  std::string bytes;
  // A zero length succeeds without sending anything, so a bad handle goes unnoticed here.
  if (length == 0) co_return bytes;
  // Room for the whole length up front, left unfilled: each piece's bytes are placed at its own
  // offset in it straight from the stream, and only what came is kept at the end.
  bytes.resize_and_overwrite(length, [](char*, std::size_t n) { return n; });
  // The pieces hold raw pointers into `bytes`, so the string must not be resized or moved until
  // `call_all` has returned.
  std::vector<SftpChannel::Outgoing> pieces;
  std::vector<std::uint32_t> asked;
  // A length of 70,000 gives pieces of 32,768, 32,768 and 4,464 bytes at 0, 32,768 and 65,536 past
  // `offset`.
  for (std::uint64_t done = 0; done < length;) {
    const auto n = std::uint32_t(std::min<std::uint64_t>(length - done, kPieceBytes));
    const std::uint32_t id = ch->next_id();
    pieces.push_back({id,
                      PacketWriter(kFxpRead, id).string(handle).u64(offset + done).u32(n).take(),
                      bytes.data() + done, n});
    // Kept apart because `pieces` is moved into `call_all`, and the requested sizes are needed
    // afterwards to spot a short piece.
    asked.push_back(n);
    done += n;
  }
  auto results = co_await ch->call_all(std::move(pieces));
  // The pieces before the first short one are whole, so the bytes kept are contiguous.
  std::size_t filled = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      // `filled` can be zero only at the first piece, since a later one is reached only after
      // whole ones. Once bytes have come, the error is dropped and those bytes are returned.
      if (filled == 0) co_return std::unexpected(std::move(results[i].error()));
      break;
    }
    std::size_t got = 0;
    // These bytes already lie at the piece's own offset, which equals `filled` because the pieces
    // before it were whole. Only the count is still needed.
    if (results[i]->placed) {
      got = *results[i]->placed;
    } else {
      ClientResult<DataView> piece = view_data(*results[i]);
      if (!piece) {
        if (filled == 0) co_return std::unexpected(std::move(piece.error()));
        break;
      }
      if (piece->eof) break;
      // Checked before the copy, as a longer piece would run into the next one's range or past the
      // buffer. It fails the whole read, even after good pieces.
      if (piece->bytes.size() > asked[i])
        co_return std::unexpected(ClientError::unexpected_reply());
      got = piece->bytes.size();
      std::copy(piece->bytes.begin(), piece->bytes.end(), bytes.begin() + std::ptrdiff_t(filled));
    }
    filled += got;
    // Later pieces are ignored even if they brought data, since a gap would precede them. If the
    // second of the three pieces above brings 1,000 bytes, the result is 33,768 bytes long.
    if (got < asked[i]) break;
  }
  bytes.resize(filled);
  co_return bytes;
}

asio::awaitable<ClientResult<Done>> sftp_req_write(Channel ch, Handle handle, std::uint64_t offset,
                                                   std::string bytes) {
  // Each piece is its header, followed on the wire by its slice of the one shared buffer.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  // The slices point into the shared string, and each piece carries a reference to it, so they
  // stay valid after this function lets go of its own.
  const std::string_view all(*shared);
  std::vector<SftpChannel::Outgoing> pieces;
  for (std::size_t done = 0; done < all.size();) {
    const std::size_t n = std::min<std::size_t>(all.size() - done, kPieceBytes);
    const std::uint32_t id = ch->next_id();
    // The data's length is written by hand because the data is not copied into the packet;
    // `take(n)` is told how many bytes follow the header.
    pieces.push_back({id,
                      PacketWriter(kFxpWrite, id)
                          .string(handle)
                          .u64(offset + done)
                          .u32(std::uint32_t(n))
                          .take(n),
                      nullptr, 0, shared, all.substr(done, n)});
    done += n;
  }
  // An empty write counts as done without a request.
  if (pieces.empty()) co_return Done{};
  auto results = co_await ch->call_all(std::move(pieces));
  // The pieces went out together, so a failure does not hold back later ones: the file may have
  // new bytes beyond the failed piece.
  for (auto& r : results) {
    if (!r) co_return std::unexpected(std::move(r.error()));
    auto ok = expect_ok(*r);
    if (!ok) co_return ok;
  }
  co_return Done{};
}

asio::awaitable<ClientResult<FileAttrs>> sftp_req_stat(Channel ch, std::string path, bool follow) {
  auto reply = co_await path_request(ch, follow ? kFxpStat : kFxpLstat, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_attrs(*reply);
}

asio::awaitable<ClientResult<FileAttrs>> sftp_req_lstat(Channel ch, std::string path) {
  co_return co_await sftp_req_stat(std::move(ch), std::move(path), false);
}

asio::awaitable<ClientResult<FileAttrs>> sftp_req_fstat(Channel ch, Handle handle) {
  auto reply = co_await handle_request(ch, kFxpFstat, handle);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_attrs(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_setstat(Channel ch, std::string path,
                                                     FileAttrs attrs) {
  const std::uint32_t id = ch->next_id();
  auto reply =
      co_await ch->call(id, PacketWriter(kFxpSetstat, id).string(path).attrs(attrs).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<Handle>> sftp_req_opendir(Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpOpendir, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_handle(*reply);
}

// The server keeps the position in the listing, so the caller repeats this with the same handle to
// get the next batch.
asio::awaitable<ClientResult<std::vector<NameEntry>>> sftp_req_readdir(Channel ch, Handle handle) {
  auto reply = co_await handle_request(ch, kFxpReaddir, handle);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_names(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_remove(Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpRemove, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_mkdir(Channel ch, std::string path) {
  const std::uint32_t id = ch->next_id();
  auto reply = co_await ch->call(id, PacketWriter(kFxpMkdir, id).string(path).attrs({}).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_rmdir(Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpRmdir, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<Done>> sftp_req_rename(Channel ch, std::string from, std::string to,
                                                    bool posix) {
  const std::uint32_t id = ch->next_id();
  // An extended request carries its name ahead of its own fields. The two forms differ in effect:
  // the POSIX one replaces an existing target, which the plain RENAME is specified to refuse.
  std::string packet = posix ? PacketWriter(kFxpExtended, id)
                                   .string("posix-rename@openssh.com")
                                   .string(from)
                                   .string(to)
                                   .take()
                             : PacketWriter(kFxpRename, id).string(from).string(to).take();
  auto reply = co_await ch->call(id, std::move(packet));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<std::string>> sftp_req_home(Channel ch) {
  // The server resolves "." against the session's starting directory, usually the user's home.
  auto reply = co_await path_request(ch, kFxpRealpath, ".");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto names = expect_names(*reply);
  if (!names) co_return std::unexpected(std::move(names.error()));
  if (names->empty()) co_return std::string("/");
  co_return std::move(names->front().filename);
}

asio::awaitable<ClientResult<std::pair<std::optional<std::string>, FileAttrs>>> sftp_req_resolve(
    Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpRealpath, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto names = expect_names(*reply);
  if (!names) co_return std::unexpected(std::move(names.error()));
  std::optional<std::string> resolved;
  if (!names->empty()) resolved = std::move(names->front().filename);
  // Asks about the path as given, not the resolved name, so a symbolic link yields its own
  // attributes. A failure here discards the name already found.
  auto attrs = co_await sftp_req_stat(ch, path, false);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  co_return std::pair{std::move(resolved), std::move(*attrs)};
}

asio::awaitable<ClientResult<std::string>> sftp_req_realpath(Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpRealpath, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto names = expect_names(*reply);
  if (!names) co_return std::unexpected(std::move(names.error()));
  if (names->empty()) co_return std::unexpected(first_name_missing());
  co_return std::move(names->front().filename);
}

// The answer has the same form as for realpath, but the name is the link's stored text, which may
// be relative.
asio::awaitable<ClientResult<std::string>> sftp_req_readlink(Channel ch, std::string path) {
  auto reply = co_await path_request(ch, kFxpReadlink, path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto names = expect_names(*reply);
  if (!names) co_return std::unexpected(std::move(names.error()));
  if (names->empty()) co_return std::unexpected(first_name_missing());
  co_return std::move(names->front().filename);
}

asio::awaitable<ClientResult<Done>> sftp_req_symlink(Channel ch, std::string target,
                                                     std::string link_path) {
  const std::uint32_t id = ch->next_id();
  // The draft names the link first; the servers in use read the target first, and so the
  // packet goes as they read it.
  auto reply =
      co_await ch->call(id, PacketWriter(kFxpSymlink, id).string(target).string(link_path).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

asio::awaitable<ClientResult<StatVfs>> sftp_req_statvfs(Channel ch, std::string path) {
  const std::uint32_t id = ch->next_id();
  auto reply = co_await ch->call(
      id, PacketWriter(kFxpExtended, id).string("statvfs@openssh.com").string(path).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_statvfs(*reply);
}

namespace {

// Wraps the close as a task without a result, the only kind `spawn_task` accepts, and drops the
// outcome.
asio::awaitable<void> close_quietly(TimeLimit limit, Channel ch, Handle handle) {
  co_await sftp_timed_task<Done>(limit, sftp_req_close(std::move(ch), std::move(handle)));
}

}  // namespace

void sftp_close_handle_later(SlotLink& slot, Channel ch, Handle handle) {
  // The time limit is read now, so the task keeps no reference to the slot and may outlive it. The
  // moved-in channel pointer keeps the channel alive meanwhile. Dropping the returned task handle
  // does not stop the task.
  spawn_task(close_quietly(slot.request_timeout(), std::move(ch), std::move(handle)));
}

}  // namespace tw::sftp
