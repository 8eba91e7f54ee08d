#pragma once
// The SFTP version 3 packet codec: framing (a 32-bit big-endian length before each packet), the
// message types, the attribute set, and strict readers for the replies. Everything read comes
// from the server and is checked: a length that runs past the packet, a packet over the size
// limit, a count that promises more entries than the bytes can hold all fail instead of being
// trusted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sftp/error.h"

namespace tw::sftp {

enum PacketType : std::uint8_t {
  kFxpInit = 1,
  kFxpVersion = 2,
  kFxpOpen = 3,
  kFxpClose = 4,
  kFxpRead = 5,
  kFxpWrite = 6,
  kFxpLstat = 7,
  kFxpFstat = 8,
  kFxpSetstat = 9,
  kFxpFsetstat = 10,
  kFxpOpendir = 11,
  kFxpReaddir = 12,
  kFxpRemove = 13,
  kFxpMkdir = 14,
  kFxpRmdir = 15,
  kFxpRealpath = 16,
  kFxpStat = 17,
  kFxpRename = 18,
  kFxpReadlink = 19,
  kFxpSymlink = 20,
  kFxpStatus = 101,
  kFxpHandle = 102,
  kFxpData = 103,
  kFxpName = 104,
  kFxpAttrs = 105,
  kFxpExtended = 200,
  kFxpExtendedReply = 201,
};

// Open flags of SFTP version 3.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// The largest packet taken from a server. Replies to this client stay far below it (a DATA
// reply carries at most one 32 KiB piece); a longer length is a broken or hostile peer.
inline constexpr std::uint32_t kMaxPacketLength = 1024 * 1024;

// The SFTP version 3 attribute set; each part optional. No part present is a flags word of 0.
struct FileAttrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
  std::vector<std::pair<std::string, std::string>> extended;

  bool operator==(const FileAttrs&) const = default;
};

inline constexpr std::uint32_t kAttrSize = 0x01;
inline constexpr std::uint32_t kAttrUidGid = 0x02;
inline constexpr std::uint32_t kAttrPermissions = 0x04;
inline constexpr std::uint32_t kAttrAcModTime = 0x08;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

// Builds one packet: the length, the type, the request id (or the version of INIT), the fields.
class PacketWriter {
 public:
  PacketWriter(std::uint8_t type, std::uint32_t id_or_version);
  PacketWriter& u8(std::uint8_t v);
  PacketWriter& u32(std::uint32_t v);
  PacketWriter& u64(std::uint64_t v);
  PacketWriter& string(std::string_view v);
  PacketWriter& attrs(const FileAttrs& a);
  // The packet with its length filled in.
  std::string take();
  // The same for a packet whose last `trailing` bytes are sent after it from elsewhere: its
  // length counts them.
  std::string take(std::size_t trailing);

 private:
  std::string bytes_;
};

// Reads the fields of a packet body in order. Every read past the end fails the reader for good
// (`ok()` turns false) and yields zero or empty values, so a caller checks once at the end.
class FieldReader {
 public:
  explicit FieldReader(std::string_view body) : rest_(body) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string string();
  FileAttrs attrs();
  bool ok() const { return ok_; }
  bool at_end() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  bool take(std::size_t n, std::string_view& out);
  std::string_view rest_;
  bool ok_ = true;
};

// Cuts a byte stream into packets. Bytes are appended as they arrive (or read straight into the
// room `prepare` offers); each complete packet comes out whole, without its length.
class FrameReader {
 public:
  void append(std::string_view bytes);
  // Room for `n` bytes at the end, to read into directly; `commit` keeps the first `used`.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t used) { end_ += used; }
  // The next complete packet, none while it is still arriving, or an error for a length of 0 or
  // one over kMaxPacketLength (the stream cannot be read further).
  ClientResult<std::optional<std::string>> next();
  std::size_t buffered() const { return end_ - start_; }

 private:
  friend ClientResult<std::optional<struct ReplyView>> next_reply_view(FrameReader& frames);
  // The length of the next complete packet, 0 while it is still arriving.
  ClientResult<std::uint32_t> complete_length() const;
  void consumed(std::size_t n);

  std::vector<char> buffer_;  // bytes [start_, end_) are unread
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A reply packet: its type, its request id, and the body after the id.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;
  // Set on a DATA reply whose bytes the channel placed straight into the memory its request
  // named (`SftpChannel::Outgoing::sink`): how many came. The body is then empty.
  std::optional<std::uint32_t> placed;
};
// A reply seen in place in the stream's buffer: valid until the next `prepare` or `append`.
struct ReplyView {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string_view body;
};
// The type and id of a packet; a packet shorter than both is a protocol breach.
ClientResult<Reply> split_reply(std::string packet);
// The next complete packet of `frames` as a reply, its body copied once out of the stream.
ClientResult<std::optional<Reply>> next_reply(FrameReader& frames);
// The same without the copy: the packet is taken from `frames`, its bytes seen in place.
ClientResult<std::optional<ReplyView>> next_reply_view(FrameReader& frames);
// The bytes of a DATA reply body (a length and that many bytes, nothing after), seen in place;
// none when the body is not whole.
std::optional<std::string_view> view_data_body(std::string_view body);

struct StatusReply {
  std::uint32_t code = 0;
  std::string message;
  std::string language;
};
struct NameEntry {
  std::string filename;
  std::string longname;
  FileAttrs attrs;
};
struct ServerVersion {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
// The numbers of the free-space extension's reply, in its order.
struct StatVfs {
  std::uint64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0,
                favail = 0, fsid = 0, flag = 0, namemax = 0;
};

// Readers of reply bodies (after the id). A status reply (also a short one without message or
// language, which old servers send) is read leniently; every other body must be whole.
std::optional<StatusReply> read_status(std::string_view body);
std::optional<std::string> read_handle(std::string_view body);
std::optional<std::string> read_data(std::string_view body);
std::optional<std::vector<NameEntry>> read_names(std::string_view body);
std::optional<FileAttrs> read_attrs(std::string_view body);
std::optional<StatVfs> read_statvfs(std::string_view body);
// VERSION carries the version where other packets carry an id: `packet` is the whole packet.
std::optional<ServerVersion> read_version(std::string_view packet);

// What a request expects back. A STATUS reply is the failure (or, for a status request, OK is
// the success); any other type is a protocol error.
ClientResult<Done> expect_ok(const Reply& reply);
ClientResult<std::string> expect_handle(const Reply& reply);
// DATA, or an end-of-file status given back as empty bytes with `eof` set.
struct DataOrEof {
  std::string bytes;
  bool eof = false;
};
ClientResult<DataOrEof> expect_data(const Reply& reply);
// The bytes of a DATA reply, seen in place (valid while the reply lives), or the end of file;
// as expect_data without the copy.
struct DataView {
  std::string_view bytes;
  bool eof = false;
};
ClientResult<DataView> view_data(const Reply& reply);
ClientResult<std::vector<NameEntry>> expect_names(const Reply& reply);
ClientResult<FileAttrs> expect_attrs(const Reply& reply);
ClientResult<StatVfs> expect_statvfs(const Reply& reply);

}  // namespace tw::sftp
