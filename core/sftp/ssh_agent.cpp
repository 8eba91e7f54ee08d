/*
 * Speaks the SSH agent's framed messages in both directions: as a client of the running agent, and
 * as a small agent towards the SSH library. The identity list is fetched once and certificates can
 * be reduced to plain keys; AgentFilter then answers list requests from the identities it was
 * given and relays signing requests. Its thread uses the agent's descriptor without owning it, so
 * that descriptor must stay open until the filter is destroyed.
 */
#include "core/sftp/ssh_agent.h"

#include <cstdint>

#include "platform/tcp_client.h"

namespace tw::sftp {

namespace {

constexpr std::uint8_t kFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;

// Big-endian, as SSH wire integers are: 258 becomes the bytes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// A 32-bit length and then the bytes. A whole agent message is framed the same way, which is why
// write_message uses this too.
void put_string(std::string& out, std::string_view s) {
  put_u32(out, std::uint32_t(s.size()));
  out.append(s);
}

// Reads SSH wire values from a buffer; a read past the end leaves it failed.
struct Reader {
  // What is still unread. Strings handed out are views into the caller's buffer, which must
  // outlive them.
  std::string_view data;
  bool ok = true;
  std::uint32_t u32() {
    if (data.size() < 4) {
      ok = false;
      return 0;
    }
    // The step through uint8_t keeps bytes from 0x80 up from being sign-extended where char is
    // signed.
    auto b = [&](int i) { return std::uint32_t(std::uint8_t(data[std::size_t(i)])); };
    std::uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    data.remove_prefix(4);
    return v;
  }
  std::string_view string() {
    std::uint32_t n = u32();
    // The length is checked against what is left before anything is cut. `ok` never turns true
    // again, so a caller may read several values and check once at the end.
    if (!ok || n > data.size()) {
      ok = false;
      return {};
    }
    std::string_view s = data.substr(0, n);
    data.remove_prefix(n);
    return s;
  }
};

// One framed message: its type byte, then the rest of its body.
struct Message {
  std::uint8_t type = 0;
  std::string rest;
  std::string body() const { return std::string(1, char(type)) + rest; }
};

// Reads the four length bytes and the type byte together. The length counts the type, so 0 is
// refused and a length of 5 leaves 4 bytes for `rest`. The limit is checked before the buffer is
// sized by a number the peer chose.
Result<Message> read_message(int fd, SshClock::time_point deadline, const CancelToken& cancel) {
  char head[5];
  TW_TRY(platform::stream_read_exact(fd, head, deadline, cancel));
  Reader r{std::string_view(head, 4)};
  std::uint32_t n = r.u32();
  if (n == 0 || n > kAgentMessageLimit) return fail("agent message of a bad length");
  Message m;
  m.type = std::uint8_t(head[4]);
  m.rest.resize(n - 1);
  TW_TRY(platform::stream_read_exact(fd, m.rest, deadline, cancel));
  return m;
}

Result<void> write_message(int fd, std::string_view body, SshClock::time_point deadline,
                           const CancelToken& cancel) {
  std::string out;
  put_string(out, body);
  return platform::stream_write_all(fd, out, deadline, cancel);
}

}  // namespace

Result<std::vector<AgentIdentity>> agent_request_identities(int fd, SshClock::time_point deadline,
                                                            const CancelToken& cancel) {
  TW_TRY(write_message(fd, std::string(1, char(kRequestIdentities)), deadline, cancel));
  Message answer = TW_TRY(read_message(fd, deadline, cancel));
  std::vector<AgentIdentity> out;
  if (answer.type != kIdentitiesAnswer) return out;
  Reader r{answer.rest};
  std::uint32_t count = r.u32();
  // `count` is the agent's claim; the loop ends at the first entry that cannot be read, so a huge
  // count costs no more than the data present.
  for (std::uint32_t i = 0; r.ok && i < count; ++i) {
    AgentIdentity id;
    id.blob = r.string();
    id.comment = r.string();
    if (r.ok) out.push_back(std::move(id));
  }
  if (!r.ok) return fail("broken identities answer");
  return out;
}

std::string key_blob_algorithm(std::string_view blob) {
  Reader r{blob};
  std::string_view name = r.string();
  return r.ok ? std::string(name) : std::string();
}

// A certificate holds its type, a nonce and then the key's own fields. The plain blob is rebuilt
// from the shortened type name and those fields in the same order; what follows them in the
// certificate is not read.
std::optional<std::string> agent_identity_public_key(std::string_view blob) {
  static constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";
  Reader r{blob};
  std::string_view type = r.string();
  if (!r.ok) return std::nullopt;
  if (!type.ends_with(kCertSuffix)) return std::string(blob);
  std::string_view plain_type = type.substr(0, type.size() - kCertSuffix.size());
  r.string();  // nonce
  std::string out;
  put_string(out, plain_type);
  if (plain_type == "ssh-ed25519") {
    put_string(out, r.string());
  } else if (plain_type == "ssh-rsa") {
    std::string_view e = r.string();
    std::string_view n = r.string();
    put_string(out, e);
    put_string(out, n);
  } else if (plain_type.starts_with("ecdsa-sha2-")) {
    std::string_view curve = r.string();
    std::string_view point = r.string();
    put_string(out, curve);
    put_string(out, point);
  } else {
    return std::nullopt;
  }
  // One check covers the reads above, since a failed Reader hands out empty strings.
  if (!r.ok) return std::nullopt;
  return out;
}

AgentFilter::AgentFilter(int agent_fd, std::vector<AgentIdentity> identities)
    : agent_fd_(agent_fd), identities_(std::move(identities)) {
  int pair[2];
  // Without a socket pair no thread starts and client_fd() stays -1.
  if (!platform::stream_pair(pair)) return;
  own_fd_ = pair[0];
  client_fd_ = pair[1];
  thread_ = std::thread([this] { serve(); });
}

// The order matters: the thread must have ended before its socket is closed, or it could go on
// using a descriptor number that is already reused. client_fd_ is not closed here.
AgentFilter::~AgentFilter() {
  stop_.cancel();
  if (thread_.joinable()) thread_.join();
  platform::close_stream(own_fd_);
}

// Handles one request at a time; a failed read or write on the filter's own socket, or a raised
// stop, ends the thread.
void AgentFilter::serve() {
  // Each exchange has a generous limit of its own; the sign-in's deadline ends the whole.
  const CancelToken stop = stop_.token();
  for (;;) {
    auto far = SshClock::now() + std::chrono::hours(1);
    auto request = read_message(own_fd_, far, stop);
    if (!request) return;
    std::uint8_t type = request->type;
    std::string answer;
    if (type == kRequestIdentities) {
      answer.push_back(char(kIdentitiesAnswer));
      put_u32(answer, std::uint32_t(identities_.size()));
      for (const auto& id : identities_) {
        put_string(answer, id.blob);
        put_string(answer, id.comment);
      }
    } else if (type == kSignRequest) {
      // Sending and waiting for the reply share these 60 seconds. The body goes on unparsed, and a
      // failed exchange is answered with a failure message, so the library still gets a reply.
      auto limit = SshClock::now() + std::chrono::seconds(60);
      auto sent = write_message(agent_fd_, request->body(), limit, stop);
      auto reply = sent ? read_message(agent_fd_, limit, stop) : Result<Message>(std::unexpect);
      answer = reply ? reply->body() : std::string(1, char(kFailure));
    } else {
      answer.push_back(char(kFailure));
    }
    if (!write_message(own_fd_, answer, far, stop)) return;
  }
}

}  // namespace tw::sftp
