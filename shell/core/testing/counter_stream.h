#pragma once
// Test support: a command entry whose one command answers with a byte channel, for the hosts'
// channel tests. Never part of a shipped program's table.
//
//   test_counter_stream {"bytes": N, "capacity"?: C}   a stream of N bytes: 32-bit little-endian
//                                                      words 0, 1, 2, ... (cut short at N), so a
//                                                      reader can check the order of every byte
//   test_channel_stats {}                              {"highWater": the most bytes the last
//                                                      stream's buffer held, "writerDone": bool}
// Any other command answers an error.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/core/channel.h"
#include "shell/core/command.h"

namespace tw::shell::testing {

// The counter pattern from byte `offset` on, `size` bytes of it, into `out`.
inline void fill_counter(char* out, std::uint64_t offset, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const std::uint64_t at = offset + i;
    const auto word = static_cast<std::uint32_t>(at / 4);
    unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                              static_cast<unsigned char>(word >> 16),
                              static_cast<unsigned char>(word >> 24)};
    const std::size_t skip = at % 4;
    const std::size_t n = std::min<std::size_t>(4 - skip, size - i);
    std::memcpy(out + i, bytes + skip, n);
    i += n;
  }
}

class CounterStreamEntry : public CommandEntry {
 public:
  void invoke(Invocation call, Responder respond) override {
    auto args = parse_json(call.body);
    if (call.command == "test_channel_stats") {
      std::lock_guard lock(mu_);
      return respond(Reply{json{{"highWater", stats_->high_water.load()},
                                {"writerDone", stats_->done.load()}}});
    }
    if (call.command != "test_counter_stream" || !args || !args->is_object() ||
        !(*args)["bytes"].is_number_unsigned())
      return respond(fail("expected test_counter_stream {\"bytes\": N, \"capacity\"?: C}"));
    const std::uint64_t total = (*args)["bytes"];
    const std::size_t capacity = args->value("capacity", kDefaultChannelCapacity);
    auto channel = make_byte_channel(capacity);
    auto stats = std::make_shared<Stats>();
    {
      std::lock_guard lock(mu_);
      stats_ = stats;
    }
    std::thread([writer = std::move(channel.writer), total, stats] {
      std::string block(256 * 1024, '\0');
      for (std::uint64_t at = 0; at < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - at));
        fill_counter(block.data(), at, n);
        const bool ok = writer->write(std::string_view(block.data(), n));
        stats->high_water = writer->high_water();
        if (!ok) break;
        at += n;
      }
      writer->close();
      stats->done = true;
    }).detach();
    respond(Reply{StreamReply{"application/octet-stream", std::move(channel.reader)}});
  }

 private:
  struct Stats {
    std::atomic<std::size_t> high_water{0};
    std::atomic<bool> done{false};
  };
  std::mutex mu_;
  std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();
};

}  // namespace tw::shell::testing
