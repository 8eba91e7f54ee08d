/*
 * Turns requests into bytes and server bytes back into checked values. Going out, PacketWriter
 * gathers fields behind a gap that take() fills with the length. Coming in, FrameReader collects
 * stream bytes, next_reply or next_reply_view cuts off one packet's type and id, and an expect
 * function checks the type before a read function parses the body through FieldReader. The read
 * functions report a malformed body as none, which the expect functions turn into a ClientError.
 */
#include "core/sftp/packet.h"

namespace tw::sftp {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// The caller guarantees four bytes. Each goes through uint8_t first, because a signed char of 0x80
// or above would sign-extend and overwrite the higher bytes.
std::uint32_t get_u32(std::string_view in) {
  return std::uint32_t(std::uint8_t(in[0])) << 24 | std::uint32_t(std::uint8_t(in[1])) << 16 |
         std::uint32_t(std::uint8_t(in[2])) << 8 | std::uint32_t(std::uint8_t(in[3]));
}

}  // namespace

PacketWriter::PacketWriter(std::uint8_t type, std::uint32_t id_or_version) {
  // Holds the place of the length, which is known only once all fields are in; take() writes over
  // these four bytes.
  bytes_.assign(4, '\0');
  bytes_.push_back(char(type));
  put_u32(bytes_, id_or_version);
}

PacketWriter& PacketWriter::u8(std::uint8_t v) {
  bytes_.push_back(char(v));
  return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
  put_u32(bytes_, v);
  return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
  put_u32(bytes_, std::uint32_t(v >> 32));
  put_u32(bytes_, std::uint32_t(v));
  return *this;
}

// The length comes first and no terminator follows: "ab" becomes 00 00 00 02 61 62.
PacketWriter& PacketWriter::string(std::string_view v) {
  put_u32(bytes_, std::uint32_t(v.size()));
  bytes_.append(v);
  return *this;
}

PacketWriter& PacketWriter::attrs(const FileAttrs& a) {
  // The flags word precedes the fields it announces, so it is worked out in full first. The fields
  // then follow in the order FieldReader::attrs reads them; both must change together.
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid || a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime || a.mtime) flags |= kAttrAcModTime;
  if (!a.extended.empty()) flags |= kAttrExtended;
  u32(flags);
  if (a.size) u64(*a.size);
  // The protocol sends the owner and group, and the two times, only as pairs: a missing half
  // goes as 0, as a server would read it.
  if (flags & kAttrUidGid) u32(a.uid.value_or(0)).u32(a.gid.value_or(0));
  if (a.permissions) u32(*a.permissions);
  if (flags & kAttrAcModTime) u32(a.atime.value_or(0)).u32(a.mtime.value_or(0));
  if (flags & kAttrExtended) {
    u32(std::uint32_t(a.extended.size()));
    for (const auto& [name, value] : a.extended) string(name).string(value);
  }
  return *this;
}

std::string PacketWriter::take() { return take(0); }

std::string PacketWriter::take(std::size_t trailing) {
  // The length does not count its own four bytes: a packet of only type and id holds 9 bytes and
  // gets 5, or 105 with 100 trailing bytes.
  const auto length = std::uint32_t(bytes_.size() - 4 + trailing);
  bytes_[0] = char(length >> 24);
  bytes_[1] = char(length >> 16);
  bytes_[2] = char(length >> 8);
  bytes_[3] = char(length);
  // The buffer is moved out, so this must be the last call on the writer.
  return std::move(bytes_);
}

// Every field read ends here. A failure also empties rest_, which makes at_end() true, so at_end()
// means a fully read body only together with ok(). On failure `out` is left untouched.
bool FieldReader::take(std::size_t n, std::string_view& out) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    rest_ = {};
    return false;
  }
  out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

std::uint8_t FieldReader::u8() {
  std::string_view b;
  return take(1, b) ? std::uint8_t(b[0]) : 0;
}

std::uint32_t FieldReader::u32() {
  std::string_view b;
  return take(4, b) ? get_u32(b) : 0;
}

std::uint64_t FieldReader::u64() {
  std::string_view b;
  if (!take(8, b)) return 0;
  // get_u32 looks at the first four bytes only, so the whole eight-byte view serves for the high
  // half.
  return std::uint64_t(get_u32(b)) << 32 | get_u32(b.substr(4));
}

std::string FieldReader::string() {
  // If the length itself cannot be read, n is 0, but take() still fails because ok_ is already
  // false, and the result is empty.
  const std::uint32_t n = u32();
  std::string_view b;
  return take(n, b) ? std::string(b) : std::string();
}

FileAttrs FieldReader::attrs() {
  FileAttrs a;
  const std::uint32_t flags = u32();
  if (flags & kAttrSize) a.size = u64();
  if (flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
  }
  if (flags & kAttrPermissions) a.permissions = u32();
  if (flags & kAttrAcModTime) {
    a.atime = u32();
    a.mtime = u32();
  }
  if (flags & kAttrExtended) {
    const std::uint32_t count = u32();
    // Each pair takes at least its two lengths: a count the bytes cannot hold is refused before
    // anything is reserved for it.
    if (!ok_ || count > rest_.size() / 8) {
      // Fails the reader just as take() does, so later reads yield empty values too. With 16 bytes
      // left a count of 2 passes and 3 is refused.
      ok_ = false;
      rest_ = {};
      return {};
    }
    for (std::uint32_t i = 0; i < count && ok_; ++i) {
      std::string name = string();
      std::string value = string();
      a.extended.emplace_back(std::move(name), std::move(value));
    }
  }
  // A half-read set is dropped, so the caller never sees some fields filled from a broken packet.
  if (!ok_) return {};
  return a;
}

void FrameReader::append(std::string_view bytes) {
  auto room = prepare(bytes.size());
  std::copy(bytes.begin(), bytes.end(), room.begin());
  commit(bytes.size());
}

std::span<char> FrameReader::prepare(std::size_t n) {
  // Move what is unread to the front once it has drifted far, so the buffer stays bounded by
  // the largest packet and the largest read.
  if (start_ == end_) {
    // Nothing is unread, so resetting the marks reclaims the whole buffer without copying.
    start_ = end_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // The ranges may overlap, which a forward copy allows since the target lies before the source.
    // With a 100-byte buffer, start_ 60 and end_ 90, 30 bytes move and the marks become 0 and 30.
    std::copy(buffer_.begin() + std::ptrdiff_t(start_), buffer_.begin() + std::ptrdiff_t(end_),
              buffer_.begin());
    end_ -= start_;
    start_ = 0;
  }
  // The resize may reallocate, which ends earlier spans and views. The offered bytes count as
  // unread only after commit.
  if (buffer_.size() < end_ + n) buffer_.resize(end_ + n);
  return std::span<char>(buffer_.data() + end_, n);
}

ClientResult<std::uint32_t> FrameReader::complete_length() const {
  if (buffered() < 4) return 0u;
  // The range is checked before waiting for the body, so an oversized packet is refused once its
  // four length bytes are in. Refusing 0 also leaves that value free to mean "still arriving". On
  // an error nothing is consumed, so the next call fails the same way.
  const std::uint32_t length = get_u32(std::string_view(buffer_.data() + start_, 4));
  if (length == 0 || length > kMaxPacketLength)
    return std::unexpected(ClientError::behaviour("SFTP packet length out of range"));
  if (buffered() - 4 < length) return 0u;
  return length;
}

void FrameReader::consumed(std::size_t n) {
  start_ += n;
  if (start_ == end_) start_ = end_ = 0;
}

ClientResult<std::optional<std::string>> FrameReader::next() {
  auto length = complete_length();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::optional<std::string>();
  // The packet is copied out before consumed() moves the marks; the length prefix is skipped here
  // but counted there.
  std::string packet(buffer_.data() + start_ + 4, *length);
  consumed(4 + std::size_t(*length));
  return std::optional<std::string>(std::move(packet));
}

ClientResult<std::optional<ReplyView>> next_reply_view(FrameReader& frames) {
  auto length = frames.complete_length();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::optional<ReplyView>();
  // One byte of type and four of id are the least a reply can have; the check also keeps `*length
  // - 5` from wrapping.
  if (*length < 5) return std::unexpected(ClientError::behaviour("SFTP packet too short"));
  const char* p = frames.buffer_.data() + frames.start_ + 4;
  ReplyView r;
  r.type = std::uint8_t(p[0]);
  r.id = get_u32(std::string_view(p + 1, 4));
  r.body = std::string_view(p + 5, *length - 5);
  // Only the marks move: the bytes stay where they are until the next prepare.
  frames.consumed(4 + std::size_t(*length));
  return std::optional<ReplyView>(r);
}

ClientResult<std::optional<Reply>> next_reply(FrameReader& frames) {
  auto view = next_reply_view(frames);
  if (!view) return std::unexpected(std::move(view.error()));
  if (!*view) return std::optional<Reply>();
  Reply r;
  r.type = (*view)->type;
  r.id = (*view)->id;
  // This copy frees the reply from the stream buffer, so it outlives later prepare and append
  // calls.
  r.body.assign((*view)->body);
  return std::optional<Reply>(std::move(r));
}

std::optional<std::string_view> view_data_body(std::string_view body) {
  if (body.size() < 4) return std::nullopt;
  // The size check above must come first: it covers the four bytes read here and keeps the
  // subtraction from wrapping. A body of 10 bytes must declare exactly 6.
  const std::uint32_t n = get_u32(body);
  if (body.size() - 4 != n) return std::nullopt;
  return body.substr(4);
}

ClientResult<Reply> split_reply(std::string packet) {
  if (packet.size() < 5) return std::unexpected(ClientError::behaviour("SFTP packet too short"));
  Reply r;
  r.type = std::uint8_t(packet[0]);
  r.id = get_u32(std::string_view(packet).substr(1, 4));
  // Type and id are read before this move empties `packet`. Erasing the first five bytes then
  // leaves the body.
  r.body = std::move(packet);
  r.body.erase(0, 5);
  return r;
}

std::optional<StatusReply> read_status(std::string_view body) {
  FieldReader in(body);
  StatusReply s;
  s.code = in.u32();
  if (!in.ok()) return std::nullopt;
  // Servers of the first protocol versions end the status after its code.
  if (in.at_end()) return s;
  s.message = in.string();
  if (!in.ok()) return std::nullopt;
  // A message without a language is accepted, and bytes after the language are ignored, unlike in
  // the other body readers.
  if (!in.at_end()) s.language = in.string();
  if (!in.ok()) return std::nullopt;
  return s;
}

std::optional<std::string> read_handle(std::string_view body) {
  FieldReader in(body);
  std::string h = in.string();
  // A handle is at most 256 bytes in the protocol.
  if (!in.ok() || !in.at_end() || h.size() > 256) return std::nullopt;
  return h;
}

std::optional<std::string> read_data(std::string_view body) {
  FieldReader in(body);
  std::string d = in.string();
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return d;
}

std::optional<std::vector<NameEntry>> read_names(std::string_view body) {
  FieldReader in(body);
  const std::uint32_t count = in.u32();
  // Each entry takes at least two lengths and a flags word.
  if (!in.ok() || count > in.left() / 12) return std::nullopt;
  std::vector<NameEntry> names;
  // The count was checked against the bytes left, so a false count cannot force a huge
  // reservation: 30 bytes left allow at most 2 entries.
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry e;
    e.filename = in.string();
    e.longname = in.string();
    e.attrs = in.attrs();
    if (!in.ok()) return std::nullopt;
    names.push_back(std::move(e));
  }
  if (!in.at_end()) return std::nullopt;
  return names;
}

std::optional<FileAttrs> read_attrs(std::string_view body) {
  FieldReader in(body);
  FileAttrs a = in.attrs();
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return a;
}

std::optional<StatVfs> read_statvfs(std::string_view body) {
  FieldReader in(body);
  StatVfs v;
  // The list order is the order on the wire. A short body gives zeros for the rest, and the single
  // check after the loop refuses it.
  for (std::uint64_t* field : {&v.bsize, &v.frsize, &v.blocks, &v.bfree, &v.bavail, &v.files,
                               &v.ffree, &v.favail, &v.fsid, &v.flag, &v.namemax})
    *field = in.u64();
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return v;
}

std::optional<ServerVersion> read_version(std::string_view packet) {
  FieldReader in(packet);
  if (in.u8() != kFxpVersion) return std::nullopt;
  ServerVersion v;
  v.version = in.u32();
  if (!in.ok()) return std::nullopt;
  // Extensions have no count; pairs run to the end of the packet. Each good pair uses at least 8
  // bytes and a bad one returns, so the loop ends.
  while (!in.at_end()) {
    std::string name = in.string();
    std::string data = in.string();
    if (!in.ok()) return std::nullopt;
    v.extensions.emplace_back(std::move(name), std::move(data));
  }
  return v;
}

namespace {

ClientError malformed(std::string_view what) {
  return ClientError::behaviour("malformed SFTP " + std::string(what) + " reply");
}

// A STATUS reply as the failure it carries.
ClientError status_failure(const Reply& reply) {
  auto s = read_status(reply.body);
  if (!s) return malformed("status");
  return ClientError::status(s->code, std::move(s->message), std::move(s->language));
}

}  // namespace

// Here alone among the expect functions a STATUS with the OK code is the success; any other code
// becomes the error.
ClientResult<Done> expect_ok(const Reply& reply) {
  if (reply.type != kFxpStatus) return std::unexpected(ClientError::unexpected_reply());
  auto s = read_status(reply.body);
  if (!s) return std::unexpected(malformed("status"));
  if (s->code != kStatusOk)
    return std::unexpected(
        ClientError::status(s->code, std::move(s->message), std::move(s->language)));
  return Done{};
}

ClientResult<std::string> expect_handle(const Reply& reply) {
  // Whatever its code, even OK, a STATUS is a failure here, since it brings no handle.
  if (reply.type == kFxpStatus) return std::unexpected(status_failure(reply));
  if (reply.type != kFxpHandle) return std::unexpected(ClientError::unexpected_reply());
  auto h = read_handle(reply.body);
  if (!h) return std::unexpected(malformed("handle"));
  return std::move(*h);
}

ClientResult<DataOrEof> expect_data(const Reply& reply) {
  if (reply.type == kFxpStatus) {
    auto s = read_status(reply.body);
    // The end of the file is a normal result, not an error. An unreadable status falls through to
    // status_failure, which reports it as malformed.
    if (s && s->code == kStatusEof) return DataOrEof{{}, true};
    return std::unexpected(status_failure(reply));
  }
  if (reply.type != kFxpData) return std::unexpected(ClientError::unexpected_reply());
  auto d = read_data(reply.body);
  if (!d) return std::unexpected(malformed("data"));
  return DataOrEof{std::move(*d), false};
}

ClientResult<DataView> view_data(const Reply& reply) {
  if (reply.type != kFxpData) {
    // Without the DATA type, expect_data can succeed only for the end of file, so there are no
    // bytes to pass on and no view into the local `d` escapes.
    auto d = expect_data(reply);
    if (!d) return std::unexpected(std::move(d.error()));
    return DataView{{}, d->eof};
  }
  // The body is the length of the bytes and the bytes.
  FieldReader in(reply.body);
  const std::uint32_t n = in.u32();
  // ok() is tested first, which proves the body has at least four bytes before 4 is subtracted.
  if (!in.ok() || reply.body.size() - 4 != n) return std::unexpected(malformed("data"));
  return DataView{std::string_view(reply.body).substr(4), false};
}

// Unlike expect_data, an end-of-file status comes back as an error carrying its code, so a caller
// that reads names until the end has to check for that code.
ClientResult<std::vector<NameEntry>> expect_names(const Reply& reply) {
  if (reply.type == kFxpStatus) return std::unexpected(status_failure(reply));
  if (reply.type != kFxpName) return std::unexpected(ClientError::unexpected_reply());
  auto n = read_names(reply.body);
  if (!n) return std::unexpected(malformed("name"));
  return std::move(*n);
}

ClientResult<FileAttrs> expect_attrs(const Reply& reply) {
  if (reply.type == kFxpStatus) return std::unexpected(status_failure(reply));
  if (reply.type != kFxpAttrs) return std::unexpected(ClientError::unexpected_reply());
  auto a = read_attrs(reply.body);
  if (!a) return std::unexpected(malformed("attributes"));
  return std::move(*a);
}

ClientResult<StatVfs> expect_statvfs(const Reply& reply) {
  if (reply.type == kFxpStatus) return std::unexpected(status_failure(reply));
  // The numbers answer an extension request, so they arrive under the general extended-reply type.
  // Nothing in the body says which extension it belongs to; the caller must pass the reply to the
  // matching request.
  if (reply.type != kFxpExtendedReply) return std::unexpected(ClientError::unexpected_reply());
  auto v = read_statvfs(reply.body);
  if (!v) return std::unexpected(malformed("statvfs"));
  return *v;
}

}  // namespace tw::sftp
