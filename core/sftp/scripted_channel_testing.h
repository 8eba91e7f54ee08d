#pragma once
// Test support: an in-memory SFTP peer for the faults a real server cannot be made to show (a
// DATA reply longer than asked, an empty name list, a reply of the wrong type). Each packet the
// client sends goes to a responder, whose answer (zero or more packets) the client then reads.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/sftp/byte_channel.h"
#include "core/sftp/packet.h"

namespace tw::sftp::testing {

class ScriptedChannel final : public ByteChannel {
 public:
  // Gets one client packet (type byte first, no length) and answers whole packets to send back.
  using Responder = std::function<std::vector<std::string>(const std::string& packet)>;
  explicit ScriptedChannel(Responder responder) : responder_(std::move(responder)) {}

  Result<Read> read_some(std::span<char> into) override {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("closed");
    const std::size_t n = std::min(into.size(), inbound_.size());
    std::copy_n(inbound_.data(), n, into.data());
    inbound_.erase(0, n);
    return Read{n, n == 0 && peer_ended_};
  }

  Result<std::size_t> write_some(std::span<const char> data) override {
    std::vector<std::string> packets;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return fail("closed");
      frames_.append(std::string_view(data.data(), data.size()));
      for (;;) {
        auto f = frames_.next();
        if (!f || !*f) break;
        packets.push_back(std::move(**f));
      }
    }
    for (const auto& p : packets) {
      auto answers = responder_(p);
      std::lock_guard lock(mutex_);
      sent_.push_back(p);
      for (auto& a : answers) inbound_ += a;
    }
    wake_reader();
    return data.size();
  }

  void when_ready(Interest interest, std::function<void()> ready) override {
    {
      std::lock_guard lock(mutex_);
      if (interest == Interest::Read && inbound_.empty() && !closed_ && !peer_ended_) {
        reader_ = std::move(ready);
        return;
      }
    }
    ready();
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_reader();
  }

  // The peer ends its side: the client reads the end once what was sent is read.
  void end() {
    {
      std::lock_guard lock(mutex_);
      peer_ended_ = true;
    }
    wake_reader();
  }

  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void wake_reader() {
    std::function<void()> r;
    {
      std::lock_guard lock(mutex_);
      r = std::exchange(reader_, nullptr);
    }
    if (r) r();
  }

  Responder responder_;
  mutable std::mutex mutex_;
  FrameReader frames_;
  std::string inbound_;
  std::function<void()> reader_;
  std::vector<std::string> sent_;
  bool closed_ = false;
  bool peer_ended_ = false;
};

// Packet builders for the responder's answers.
inline std::string version_packet(std::vector<std::pair<std::string, std::string>> extensions) {
  PacketWriter w(kFxpVersion, 3);
  for (const auto& [name, data] : extensions) w.string(name).string(data);
  return w.take();
}
inline std::string status_packet(std::uint32_t id, std::uint32_t code, std::string_view text = "") {
  return PacketWriter(kFxpStatus, id).u32(code).string(text).string("en").take();
}
inline std::string data_packet(std::uint32_t id, std::string_view bytes) {
  return PacketWriter(kFxpData, id).string(bytes).take();
}
inline std::string names_packet(std::uint32_t id, const std::vector<std::string>& names) {
  PacketWriter w(kFxpName, id);
  w.u32(std::uint32_t(names.size()));
  for (const auto& n : names) w.string(n).string(n).attrs({});
  return w.take();
}
inline std::string attrs_packet(std::uint32_t id, const FileAttrs& a) {
  return PacketWriter(kFxpAttrs, id).attrs(a).take();
}
// The id of a client packet (after its type byte).
inline std::uint32_t packet_id(const std::string& packet) {
  FieldReader in(std::string_view(packet).substr(1));
  return in.u32();
}

}  // namespace tw::sftp::testing
